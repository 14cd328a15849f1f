# Device capture: streams and sample conversion, the microphone list, microphone and system audio.
add_library(trelvik_capture STATIC
  capture_stream.cpp
  input_devices.cpp
  microphone_capture.cpp
  system_capture.cpp
)
target_include_directories(trelvik_capture PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(trelvik_capture PUBLIC trelvik_engine trelvik_platform_audio trelvik_util)

set(CAPTURE_TESTS ${PROJECT_SOURCE_DIR}/tests/unit/capture)
trelvik_add_test(NAME capture_unit_tests LABELS unit
  SOURCES
    ${CAPTURE_TESTS}/block_joiner_test.cpp
    ${CAPTURE_TESTS}/capture_stream_test.cpp
    ${CAPTURE_TESTS}/input_devices_test.cpp
    ${CAPTURE_TESTS}/host_selection_test.cpp
    ${CAPTURE_TESTS}/simulated_host_test.cpp
  LIBS trelvik_capture nlohmann_json::nlohmann_json)
# The watchdogs run threads against the host's callback threads: also built under ThreadSanitizer.
trelvik_add_test(NAME capture_watchdog_tests LABELS unit tsan
  SOURCES
    ${CAPTURE_TESTS}/microphone_capture_test.cpp
    ${CAPTURE_TESTS}/system_capture_test.cpp
  LIBS trelvik_capture nlohmann_json::nlohmann_json)

# Against a private PulseAudio server that each test starts and stops; also under
# ThreadSanitizer, as the sound server's thread calls into the engine.
trelvik_add_test(NAME capture_pulse_tests LABELS integration tsan TIMEOUT 180
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/integration/capture/pulse_capture_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/allocation_faults.cpp
  LIBS trelvik_capture trelvik_pulse_test_server nlohmann_json::nlohmann_json)
