enable_testing()
include(GoogleTest)

# trelvik_add_test(NAME n LABELS unit|integration|tsan|app... SOURCES ... LIBS ... [TIMEOUT s]
#                  [PREFIX p])   (PREFIX tells apart the cases of a second build of the same tests)
# One GoogleTest binary; every TEST becomes its own ctest case carrying the labels. Each label
# also gets an aggregate target `<label>_tests`, so a tier builds only what it runs.
function(trelvik_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;PREFIX" "LABELS;LABEL;SOURCES;LIBS" ${ARGN})
  list(APPEND T_LABELS ${T_LABEL})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set(prefix)
  if(T_PREFIX)
    set(prefix TEST_PREFIX ${T_PREFIX})
  endif()
  # Listing a test program's cases waits up to a minute: on a loaded machine the default five
  # seconds fail the whole ctest run before any test starts.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${prefix}
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # The labels are set by a script ctest runs after discovery: a list handed through
  # gtest_discover_tests' PROPERTIES loses all but its first element.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
  file(WRITE "${label_script}"
    "if(${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY TRELVIK_TESTS_${label} ${T_NAME})
    set_property(GLOBAL APPEND PROPERTY TRELVIK_TEST_LABELS ${label})
  endforeach()
endfunction()

# Called once at the end of the top-level file.
function(trelvik_add_tier_targets)
  get_property(labels GLOBAL PROPERTY TRELVIK_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(targets GLOBAL PROPERTY TRELVIK_TESTS_${label})
    add_custom_target(${label}_tests DEPENDS ${targets})
  endforeach()
endfunction()
