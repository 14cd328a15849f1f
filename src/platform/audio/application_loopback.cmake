# The application loopback: one process tree's audio, over PulseAudio monitor streams.
add_library(trelvik_platform_app_loopback STATIC
  pulse/application_loopback_pulse.cpp
  pulse/application_loopback_mix.cpp
  pulse/application_loopback_process_tree.cpp
)
target_include_directories(trelvik_platform_app_loopback PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(trelvik_platform_app_loopback PUBLIC trelvik_platform_audio PkgConfig::PULSE
  Threads::Threads)
