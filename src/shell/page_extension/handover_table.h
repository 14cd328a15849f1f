#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/reply_file.h"

namespace trelvik::shell::handover {

// A file the program handed over: its descriptor and how many bytes the page is to receive.
struct HandedFile {
  lib::ReplyFile file{-1};
  std::uint64_t size = 0;
};

// How long a descriptor waits for its claim, and a claim for its descriptor.
struct HandoverBounds {
  std::chrono::steady_clock::duration unclaimed_file;
  std::chrono::steady_clock::duration claim_wait;
};

// The page's handovers of one document: descriptors that arrived and claims that wait, keyed by
// token. Either may come first; they meet once, after which the token is spent. Nothing waits
// without end: an unclaimed descriptor is closed and a claim without a descriptor handed back to
// be rejected once their bounds pass. `Claim` is whatever settles the page's promise.
template <typename Claim>
class HandoverTable {
 public:
  using Clock = std::chrono::steady_clock;
  // A claim and its file, to be read now.
  struct Match {
    Claim claim;
    HandedFile file;
  };
  // A claim that cannot be met: the token was spent or is already claimed.
  struct Refusal {
    Claim claim;
    std::string reason;
  };
  struct Waiting {};
  using ClaimOutcome = std::variant<Match, Refusal, Waiting>;

  explicit HandoverTable(HandoverBounds bounds) : bounds_(bounds) {}

  // A descriptor arrived. Meets the claim waiting for it, if any; otherwise it waits. A second
  // descriptor for a token, or one for a spent token, is closed.
  std::optional<Match> deliver(const std::string& token, HandedFile file, Clock::time_point now) {
    if (spent_.contains(token)) return std::nullopt;
    auto entry = entries_.find(token);
    if (entry == entries_.end()) {
      entries_.emplace(token, Entry{std::move(file), now + bounds_.unclaimed_file});
      return std::nullopt;
    }
    if (auto* claim = std::get_if<Claim>(&entry->second.waiting)) {
      Match match{std::move(*claim), std::move(file)};
      spend(entry);
      return match;
    }
    return std::nullopt;
  }

  // The page claims `token`.
  ClaimOutcome claim(const std::string& token, Claim claim, Clock::time_point now) {
    if (spent_.contains(token)) return Refusal{std::move(claim), kSpent};
    auto entry = entries_.find(token);
    if (entry == entries_.end()) {
      entries_.emplace(token, Entry{std::move(claim), now + bounds_.claim_wait});
      return Waiting{};
    }
    if (auto* file = std::get_if<HandedFile>(&entry->second.waiting)) {
      Match match{std::move(claim), std::move(*file)};
      spend(entry);
      return match;
    }
    return Refusal{std::move(claim), kClaimed};
  }

  // Closes the descriptors and hands back the claims whose bounds have passed by `now`.
  std::vector<Claim> expire(Clock::time_point now) {
    std::vector<Claim> late;
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      if (entry->second.deadline > now) {
        ++entry;
        continue;
      }
      if (auto* claim = std::get_if<Claim>(&entry->second.waiting))
        late.push_back(std::move(*claim));
      entry = entries_.erase(entry);
    }
    return late;
  }

  // The document went away: every descriptor is closed, every waiting claim handed back, and
  // the spent tokens forgotten with it.
  std::vector<Claim> clear() {
    std::vector<Claim> waiting;
    for (auto& [token, entry] : entries_)
      if (auto* claim = std::get_if<Claim>(&entry.waiting)) waiting.push_back(std::move(*claim));
    entries_.clear();
    spent_.clear();
    return waiting;
  }

  // When expire() next has something to do; nothing while the table is empty.
  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> first;
    for (const auto& [token, entry] : entries_)
      if (!first || entry.deadline < *first) first = entry.deadline;
    return first;
  }

  std::size_t size() const { return entries_.size(); }

  static constexpr const char* kSpent = "Ese archivo ya se entregó.";
  static constexpr const char* kClaimed = "Ese archivo ya se está recibiendo.";

 private:
  struct Entry {
    std::variant<HandedFile, Claim> waiting;
    Clock::time_point deadline;
  };

  void spend(typename std::map<std::string, Entry>::iterator entry) {
    spent_.insert(entry->first);
    entries_.erase(entry);
  }

  HandoverBounds bounds_;
  std::map<std::string, Entry> entries_;
  std::set<std::string> spent_;
};

}  // namespace trelvik::shell::handover
