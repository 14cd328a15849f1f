# The recorder session: the process's recording state, start and stop.
add_library(trelvik_recorder STATIC recorder.cpp)
target_include_directories(trelvik_recorder PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(trelvik_recorder
  PUBLIC trelvik_engine trelvik_capture trelvik_app_capture trelvik_util)

# The recorder starts, joins and hands over threads: also under ThreadSanitizer.
trelvik_add_test(NAME recorder_unit_tests LABELS unit tsan
  SOURCES ${PROJECT_SOURCE_DIR}/tests/unit/recorder/recorder_session_test.cpp
  LIBS trelvik_recorder trelvik_platform_audio nlohmann_json::nlohmann_json)

# The recording counter is process-wide: its case needs a process of its own.
trelvik_add_test(NAME recorder_counter_unit_tests LABELS unit
  SOURCES ${PROJECT_SOURCE_DIR}/tests/unit/recorder/recorder_counter_test.cpp
  LIBS trelvik_recorder trelvik_platform_audio)

# Recordings made on a private PulseAudio server, checked with ffprobe, mpg123 and sox.
trelvik_add_test(NAME recorder_pulse_tests LABELS integration tsan TIMEOUT 180
  SOURCES ${PROJECT_SOURCE_DIR}/tests/integration/engine/recording_start_test.cpp
  LIBS trelvik_recorder trelvik_pulse_test_server nlohmann_json::nlohmann_json)

# A recording whose disk fills up, on a tiny tmpfs in the test's own mount namespace.
trelvik_add_test(NAME recorder_full_disk_tests LABELS integration
  SOURCES ${PROJECT_SOURCE_DIR}/tests/integration/engine/full_disk_recording_test.cpp
  LIBS trelvik_recorder trelvik_platform_audio nlohmann_json::nlohmann_json)
