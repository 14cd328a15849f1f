# The audio input host: the interface, PulseAudio, the simulated host and the host selection.
add_library(trelvik_platform_audio STATIC
  audio_host.cpp
  callback_boundary.cpp
  host_selection.cpp
  pulse/pulse_client.cpp
  pulse/pulse_host.cpp
  simulated/simulated_host.cpp
  simulated/scenarios.cpp
)
target_include_directories(trelvik_platform_audio PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(trelvik_platform_audio PUBLIC PkgConfig::PULSE Threads::Threads)

# A private PulseAudio server for integration tests (pulseaudio, pactl, paplay and sox).
add_library(trelvik_pulse_test_server STATIC ${PROJECT_SOURCE_DIR}/tests/support/pulse_test_server.cpp)
target_include_directories(trelvik_pulse_test_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
