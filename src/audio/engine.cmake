# Recording engine core: chunk channel, events, mixer, trimmer, MP3 writer, storage, mixer thread.
add_library(trelvik_engine STATIC
  chunk_channel.cpp
  recording_events.cpp
)
target_include_directories(trelvik_engine PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(trelvik_engine PUBLIC trelvik_util Threads::Threads)

trelvik_add_test(NAME engine_unit_tests LABELS unit
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/chunk_channel_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/audio/recording_events_test.cpp
  LIBS trelvik_engine nlohmann_json::nlohmann_json)
