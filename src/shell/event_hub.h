#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::shell {

// Who listens to which event: native listeners (any thread) and the pages of the windows
// (subscriptions made through plugin:event|listen, forgotten when the page navigates away).
class EventHub {
 public:
  using Id = std::uint64_t;
  using NativeListener = std::function<void(std::string_view payload_json)>;

  Id add_native(std::string event, NativeListener handler);
  void remove_native(Id id);
  std::vector<NativeListener> natives_for(std::string_view event) const;

  // Page subscriptions; `id` is the page's own number for its handler.
  void page_listen(std::string_view window_label, std::string_view event, std::int64_t id);
  void page_unlisten(std::string_view window_label, std::string_view event, std::int64_t id);
  void page_reset(std::string_view window_label);
  bool page_listens(std::string_view window_label, std::string_view event) const;

 private:
  struct Native {
    std::string event;
    NativeListener handler;
  };
  using Key = std::pair<std::string, std::string>;  // window label, event

  mutable std::mutex mutex_;
  Id next_id_ = 1;
  std::map<Id, Native> natives_;
  std::map<Key, std::set<std::int64_t>> pages_;
};

// Event names the shell accepts: non-empty, letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view event);

}  // namespace trelvik::shell
