# Recording engine core: chunk channel, events, mixer, trimmer, MP3 writer, storage, mixer thread.
add_library(trelvik_engine STATIC
  chunk_channel.cpp
  io_error.cpp
  private_file.cpp
  recording_events.cpp
  mixer/resampler.cpp
  mixer/sample_queue.cpp
  mixer/mixer.cpp
  silence_trimmer.cpp
  mp3_writer.cpp
  recordings_storage.cpp
  mixer_thread.cpp
)
target_include_directories(trelvik_engine PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(trelvik_engine
  PUBLIC trelvik_util Threads::Threads
  PRIVATE lame::lame nlohmann_json::nlohmann_json)

# Also under ThreadSanitizer: the chunk channel and the mixer thread pass audio between threads.
trelvik_add_test(NAME engine_unit_tests LABELS unit tsan
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/chunk_channel_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/recording_events_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/resampler_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/mixer_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/silence_trimmer_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/mp3_writer_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/recordings_storage_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/mixer_thread_test.cpp
  LIBS trelvik_engine nlohmann_json::nlohmann_json)

# Real files and devices, and the system's decoders (ffprobe, mpg123, sox).
trelvik_add_test(NAME engine_integration_tests LABELS integration
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/integration/engine/recording_mp3_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/integration/engine/write_errors_test.cpp
  LIBS trelvik_engine nlohmann_json::nlohmann_json)

# The recordings folder under injected file-system faults: its own process, since it stands its
# own readdir and close in front of the C library's.
trelvik_add_test(NAME storage_io_faults_tests LABELS unit
  SOURCES ${PROJECT_SOURCE_DIR}/tests/unit/audio/storage_io_faults_test.cpp
  LIBS trelvik_engine ${CMAKE_DL_LIBS})
