enable_testing()
include(GoogleTest)

# trelvik_add_test(NAME n LABEL unit|integration SOURCES ... LIBS ... [TIMEOUT s])
# One GoogleTest binary; every TEST becomes its own ctest case carrying the label.
function(trelvik_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY TRELVIK_TEST_TARGETS_${T_LABEL} ${T_NAME})
endfunction()
