/*
 * Helpers for the plugin integration tests. LocalServer runs http_test_server.py with python3 from
 * this header's folder, reads the port the script prints first on its standard output, and on
 * destruction sends SIGTERM and reaps the process; log() rereads the server's log file on every
 * call. slurp and run_text read a file or a shell command's output into a string, and TempDir
 * makes a unique temporary folder and removes it with everything inside.
 */
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Passed to posix_spawnp so the server inherits the test's environment.
extern char** environ;

namespace trelvik::testing {

inline std::filesystem::path plugin_test_dir() {
  // __FILE__ is the path the compiler was given, so the script is looked up beside this header in
  // the source tree.
  return std::filesystem::path(__FILE__).parent_path();
}

// The loopback test server of http_test_server.py, started for one test and stopped (and
// reaped) when the object goes.
class LocalServer {
 public:
  explicit LocalServer(std::filesystem::path log, std::string cert = {}, std::string key = {})
      : log_(std::move(log)) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {"python3",
                                     (plugin_test_dir() / "http_test_server.py").string(),
                                     log_.string()};
    // The key is passed only together with a certificate.
    if (!cert.empty()) {
      args.push_back(cert);
      args.push_back(key);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end and the unused read end is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, fscanf sees end of file if the server exits without
    // printing, instead of blocking.
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start the test server");
    }
    FILE* read_end = fdopen(out[0], "r");
    // A constructor that throws gets no destructor call, so stop() must end the child here.
    if (!read_end || fscanf(read_end, "%d", &port_) != 1) {
      if (read_end) fclose(read_end);
      stop();
      throw std::runtime_error("the test server did not report its port");
    }
    fclose(read_end);
  }
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }

  std::string log() const {
    // The whole file, read again on each call; empty while the file does not exist.
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void stop() {
    // Resetting pid_ makes a second stop() do nothing, and waitpid keeps the ended server from
    // lingering as a zombie.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The whole file, as bytes in a string (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a shell command writes on its standard output.
inline std::string run_text(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The command's exit status is discarded; only its output counts.
  pclose(pipe);
  return out;
}

// A private folder under the test's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvik-plugins-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace trelvik::testing
