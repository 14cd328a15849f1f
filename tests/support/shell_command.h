#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace trelvik::testing {

struct CommandOutput {
  int status = -1;
  std::string out;
};

// Runs a shell command line (the tests' own, with quoted paths) and collects its output.
inline CommandOutput run_command(const std::string& command) {
  CommandOutput result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

// The RMS level (dB) that sox measures in one frequency band of 16-bit mono 48 kHz raw audio
// (what `mpg123 -s` decodes a recording to). A failed measurement fails the test.
inline double band_level_db(const std::filesystem::path& raw, int low_hz, int high_hz) {
  const auto r = run_command("sox -t raw -r 48000 -e signed -b 16 -c 1 '" + raw.string() +
                             "' -n sinc -t 20 " + std::to_string(low_hz) + "-" +
                             std::to_string(high_hz) + " stats 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto at = r.out.find("RMS lev dB");
  if (at == std::string::npos) {
    ADD_FAILURE() << r.out;
    return -200;
  }
  return std::stod(r.out.substr(at + 10));
}

}  // namespace trelvik::testing
