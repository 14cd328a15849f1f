#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "audio/app_handle.h"

namespace trelvik::testing {

// Records every emitted event; can be told to fail emits. The data folder is a given path.
class FakeAppHandle : public audio::AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  explicit FakeAppHandle(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}

  std::expected<void, std::string> emit(std::string_view event,
                                        std::string payload_json) const override {
    std::lock_guard lock(mutex_);
    // A failed emit leaves no event, so events() holds only accepted ones.
    if (fail_emits_) return std::unexpected(std::string("emit failed"));
    events_.push_back({std::string(event), std::move(payload_json)});
    return {};
  }

  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    if (data_dir_.empty()) return std::unexpected(std::string("no data folder"));
    return data_dir_;
  }

  void set_fail_emits(bool fail) {
    std::lock_guard lock(mutex_);
    fail_emits_ = fail;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<std::string> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

 private:
  std::filesystem::path data_dir_;
  // Mutable so the const emit and the const readers can still lock and append.
  mutable std::mutex mutex_;
  mutable std::vector<Event> events_;
  bool fail_emits_ = false;
};

}  // namespace trelvik::testing
