#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace trelvik::audio {

// A capture thread's one report of how its start went: ready, or the error text.
using StartReport = std::expected<void, std::string>;

namespace detail {
struct StartReportSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<StartReport> report;
  bool closed = false;
};
}  // namespace detail

// Sending end of a one-slot channel. Dropping it without sending closes the channel, which the
// receiver sees as "the thread ended before it could report".
class StartReportSender {
 public:
  explicit StartReportSender(std::shared_ptr<detail::StartReportSlot> slot)
      : slot_(std::move(slot)) {}
  StartReportSender(StartReportSender&&) noexcept = default;
  StartReportSender& operator=(StartReportSender&&) = delete;
  ~StartReportSender() { close(); }

  // Only the first report counts; later ones are dropped.
  void send(StartReport report) {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    if (!slot_->report && !slot_->closed) slot_->report = std::move(report);
    slot_->changed.notify_all();
  }

 private:
  void close() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->closed = true;
    slot_->changed.notify_all();
  }

  std::shared_ptr<detail::StartReportSlot> slot_;
};

class StartReportReceiver {
 public:
  explicit StartReportReceiver(std::shared_ptr<detail::StartReportSlot> slot)
      : slot_(std::move(slot)) {}

  // Blocks until a report arrives (returned) or the sender is dropped without one (nullopt).
  std::optional<StartReport> wait() {
    std::unique_lock lock(slot_->mutex);
    slot_->changed.wait(lock, [&] { return slot_->report.has_value() || slot_->closed; });
    return std::move(slot_->report);
  }

 private:
  std::shared_ptr<detail::StartReportSlot> slot_;
};

struct StartReportChannel {
  StartReportSender sender;
  StartReportReceiver receiver;
};

inline StartReportChannel make_start_report_channel() {
  auto slot = std::make_shared<detail::StartReportSlot>();
  return {StartReportSender(slot), StartReportReceiver(slot)};
}

}  // namespace trelvik::audio
