/*
 * Tests HandoverTable, which pairs a delivered file with a claim under the same token, whichever
 * arrives first. A claim either meets a waiting file (Match), waits for one (Waiting), or is
 * refused when its token was already used or already claimed (Refusal). A file delivered for a
 * spent token, or a second file for the same token, is closed at once. Unmatched files and claims
 * expire after their own bounds, and clear drops everything for a new document. Times are passed
 * in explicitly, so the tests never depend on the real clock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "shell/page_extension/handover_table.h"

namespace trelvik::shell::handover {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A claim that says which one it is.
struct TestClaim {
  int id = 0;
};
using Table = HandoverTable<TestClaim>;

// A pipe whose read end is handed over: the write end tells whether the read end is still open.
struct Pipe {
  // The read end's ownership passes to the ReplyFile made by hand_over; the write end stays here
  // as a probe.
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  // Only the write end is closed here, because the read end belongs to whoever holds the
  // handed-over file.
  ~Pipe() { ::close(write_end); }
  HandedFile hand_over(std::uint64_t size = 10) { return {lib::ReplyFile(read_end), size}; }
  bool read_end_closed() const {
    pollfd p{write_end, POLLOUT, 0};
    // When every read end of a pipe is closed, polling the write end reports POLLERR; a zero
    // timeout makes this an instant check.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
  }
};

// A fixed time base; every test passes offsets from it, so the bounds are checked exactly.
const Clock::time_point t0 = Clock::now();
// From the expiry tests below: an unclaimed file waits 60 s and a claim with no file waits 30 s.
constexpr HandoverBounds kBounds{60s, 30s};

TEST(HandoverTable, FileThenClaimMeetOnceWithTheFile) {
  Table table(kBounds);
  Pipe pipe;
  EXPECT_FALSE(table.deliver("a", pipe.hand_over(42), t0).has_value());
  auto outcome = table.claim("a", {1}, t0 + 1s);
  auto* match = std::get_if<Table::Match>(&outcome);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->claim.id, 1);
  EXPECT_EQ(match->file.file.fd(), pipe.read_end);
  EXPECT_EQ(match->file.size, 42u);
  EXPECT_EQ(table.size(), 0u);
  // Once matched, neither side stays in the table, so no deadline remains.
  EXPECT_FALSE(table.next_deadline().has_value());
}

TEST(HandoverTable, ClaimThenFileMeetOnceWithTheClaim) {
  Table table(kBounds);
  EXPECT_TRUE(std::holds_alternative<Table::Waiting>(table.claim("a", {7}, t0)));
  Pipe pipe;
  auto match = table.deliver("a", pipe.hand_over(), t0 + 1s);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->claim.id, 7);
  EXPECT_EQ(match->file.file.fd(), pipe.read_end);
  EXPECT_EQ(table.size(), 0u);
}

TEST(HandoverTable, TokensDoNotMix) {
  Table table(kBounds);
  Pipe a, b;
  table.deliver("a", a.hand_over(), t0);
  EXPECT_TRUE(std::holds_alternative<Table::Waiting>(table.claim("b", {2}, t0)));
  auto match = table.deliver("b", b.hand_over(), t0);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->file.file.fd(), b.read_end);
  // The unmatched file for "a" stays in the table and stays open.
  EXPECT_EQ(table.size(), 1u);  // "a" still waits
  EXPECT_FALSE(a.read_end_closed());
}

TEST(HandoverTable, ASpentTokenIsRefusedAndItsLateFileClosed) {
  Table table(kBounds);
  Pipe first, again;
  table.deliver("a", first.hand_over(), t0);
  ASSERT_TRUE(std::holds_alternative<Table::Match>(table.claim("a", {1}, t0)));
  auto second = table.claim("a", {2}, t0);
  auto* refusal = std::get_if<Table::Refusal>(&second);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->claim.id, 2);
  EXPECT_EQ(refusal->reason, Table::kSpent);
  // A file arriving for a spent token matches nothing and is closed at once, so it cannot wait for
  // a claim.
  EXPECT_FALSE(table.deliver("a", again.hand_over(), t0).has_value());
  EXPECT_TRUE(again.read_end_closed());
  EXPECT_EQ(table.size(), 0u);
}

TEST(HandoverTable, ASecondClaimOfAWaitingTokenIsRefused) {
  Table table(kBounds);
  table.claim("a", {1}, t0);
  auto second = table.claim("a", {2}, t0);
  auto* refusal = std::get_if<Table::Refusal>(&second);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->reason, Table::kClaimed);
  Pipe pipe;
  auto match = table.deliver("a", pipe.hand_over(), t0);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->claim.id, 1);
}

TEST(HandoverTable, ASecondFileForATokenIsClosedAndTheFirstKept) {
  Table table(kBounds);
  Pipe first, second;
  table.deliver("a", first.hand_over(), t0);
  table.deliver("a", second.hand_over(), t0);
  // The duplicate file is closed at once, and the first file stays the one a claim receives.
  EXPECT_TRUE(second.read_end_closed());
  auto outcome = table.claim("a", {1}, t0);
  ASSERT_TRUE(std::holds_alternative<Table::Match>(outcome));
  EXPECT_EQ(std::get<Table::Match>(outcome).file.file.fd(), first.read_end);
}

TEST(HandoverTable, AnUnclaimedFileIsClosedWhenItsBoundPasses) {
  Table table(kBounds);
  Pipe pipe;
  table.deliver("a", pipe.hand_over(), t0);
  EXPECT_EQ(table.next_deadline(), t0 + 60s);
  // At 59 s nothing expires; at exactly 60 s the file's deadline has passed, so the bound includes
  // its end.
  EXPECT_TRUE(table.expire(t0 + 59s).empty());
  EXPECT_FALSE(pipe.read_end_closed());
  EXPECT_TRUE(table.expire(t0 + 60s).empty());  // no claim to hand back
  EXPECT_TRUE(pipe.read_end_closed());
  EXPECT_FALSE(table.next_deadline().has_value());
  // A claim after that waits for a file that will not come again.
  EXPECT_TRUE(std::holds_alternative<Table::Waiting>(table.claim("a", {1}, t0 + 61s)));
}

TEST(HandoverTable, AClaimWithoutFileIsHandedBackWhenItsBoundPasses) {
  Table table(kBounds);
  table.claim("a", {1}, t0);
  table.claim("b", {2}, t0 + 10s);
  // Claims made at 0 s and 10 s have deadlines at 30 s and 40 s; the earliest is reported.
  EXPECT_EQ(table.next_deadline(), t0 + 30s);
  auto late = table.expire(t0 + 30s);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].id, 1);
  EXPECT_EQ(table.next_deadline(), t0 + 40s);
  // Its file arriving after that waits for a claim of its own (and its own bound).
  Pipe pipe;
  // Expiring a claim does not spend its token either, so the late file is kept and left open.
  EXPECT_FALSE(table.deliver("a", pipe.hand_over(), t0 + 31s).has_value());
  EXPECT_FALSE(pipe.read_end_closed());
}

TEST(HandoverTable, ADocumentChangeClosesFilesHandsBackClaimsAndForgetsSpentTokens) {
  Table table(kBounds);
  Pipe waiting, spent, later;
  table.deliver("w", waiting.hand_over(), t0);
  table.claim("c", {3}, t0);
  table.deliver("s", spent.hand_over(), t0);
  table.claim("s", {4}, t0);
  // Only claim 3 comes back; claim 4 had already matched. The waiting file is closed, and the set
  // of spent tokens is emptied.
  auto claims = table.clear();
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].id, 3);
  EXPECT_TRUE(waiting.read_end_closed());
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.next_deadline().has_value());
  // The new document starts afresh.
  table.deliver("s", later.hand_over(), t0);
  EXPECT_TRUE(std::holds_alternative<Table::Match>(table.claim("s", {5}, t0)));
}

}  // namespace
}  // namespace trelvik::shell::handover
