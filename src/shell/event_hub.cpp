/*
 * Keeps two registries behind one mutex. Native listeners are stored under ids from a counter.
 * Page subscriptions are stored under a window label and event name, each holding the set of the
 * page's handler numbers. natives_for returns copies of the matching handlers, so the caller can
 * run them without holding the lock.
 */
#include "shell/event_hub.h"

#include <algorithm>
#include <cctype>

namespace trelvik::shell {

EventHub::Id EventHub::add_native(std::string event, NativeListener handler) {
  std::lock_guard lock(mutex_);
  // next_id_ starts at 1 and only grows, so a removed id is not handed out again.
  Id id = next_id_++;
  natives_.emplace(id, Native{std::move(event), std::move(handler)});
  return id;
}

void EventHub::remove_native(Id id) {
  std::lock_guard lock(mutex_);
  natives_.erase(id);
}

std::vector<EventHub::NativeListener> EventHub::natives_for(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<NativeListener> out;
  for (const auto& [id, native] : natives_)
    if (native.event == event) out.push_back(native.handler);
  return out;
}

void EventHub::page_listen(std::string_view window_label, std::string_view event,
                           std::int64_t id) {
  std::lock_guard lock(mutex_);
  // A repeated handler number for the same window and event is stored once.
  pages_[Key{std::string(window_label), std::string(event)}].insert(id);
}

void EventHub::page_unlisten(std::string_view window_label, std::string_view event,
                             std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(Key{std::string(window_label), std::string(event)});
  if (it == pages_.end()) return;
  it->second.erase(id);
  // Empty sets are dropped, so page_listens stays true only while at least one handler remains.
  if (it->second.empty()) pages_.erase(it);
}

void EventHub::page_reset(std::string_view window_label) {
  std::lock_guard lock(mutex_);
  // Drops every event subscription of that window at once.
  std::erase_if(pages_, [&](const auto& entry) { return entry.first.first == window_label; });
}

bool EventHub::page_listens(std::string_view window_label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  return pages_.contains(Key{std::string(window_label), std::string(event)});
}

bool valid_event_name(std::string_view event) {
  // The cast to unsigned char keeps isalnum defined for bytes above 127. For example, "app:ready"
  // passes, while "a b" and "" fail.
  return !event.empty() && std::ranges::all_of(event, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

}  // namespace trelvik::shell
