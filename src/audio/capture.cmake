# Device capture: streams and sample conversion, the microphone list, microphone and system audio.
add_library(trelvik_capture STATIC
  capture_stream.cpp
  input_devices.cpp
  microphone_capture.cpp
  system_capture.cpp
)
target_include_directories(trelvik_capture PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(trelvik_capture PUBLIC trelvik_engine trelvik_platform_audio trelvik_util)
