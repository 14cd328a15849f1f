/*
 * Tests list_windows against a fake window system, then the compact JSON that to_json makes of a
 * listing. A window is offered only if it is visible, has a readable non-empty title and belongs
 * to another process with a known id. Ids come out in lower-case hexadecimal, and entries are
 * sorted by their lower-cased titles. Ill-formed title bytes are replaced, and a failed
 * enumeration yields only an error. The helpers build a new fake system for each listing and
 * unwrap the result, so each test states only the windows and the expected outcome.
 */
#include "audio/application/window_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "unit/application/fake_window_system.h"

namespace trelvik::audio {
namespace {

using testing::FakeWindowSystem;
// A process id that is neither 0 nor this test's own, so windows carrying it pass the ownership
// check.
constexpr std::uint32_t kOther = 4242;

std::vector<std::string> titles(const std::vector<AudioWindow>& windows) {
  std::vector<std::string> out;
  for (const auto& w : windows) out.push_back(w.title);
  return out;
}

// A failed listing is recorded as a test failure here and turned into an empty vector, so the
// caller's own comparison still runs.
std::vector<AudioWindow> listed(std::vector<FakeWindowSystem::Window> windows) {
  FakeWindowSystem system;
  system.set_windows(std::move(windows));
  auto result = list_windows(system);
  EXPECT_TRUE(result.has_value());
  return result.value_or(std::vector<AudioWindow>{});
}

TEST(WindowList, ListsOtherProcessWindowsWithHexadecimalIds) {
  auto windows = listed({{0x1A2B, kOther, "Reunión"}, {0x400001, kOther, "Agenda"}});
  // The order follows the titles ("Agenda" before "Reunión"), not the handles, and ids are hex
  // with no prefix or padding: 0x1A2B becomes "1a2b".
  EXPECT_EQ(windows, (std::vector<AudioWindow>{{"400001", kOther, "Agenda"},
                                               {"1a2b", kOther, "Reunión"}}));
}

TEST(WindowList, SkipsWindowsThatCannotBeOffered) {
  const auto own = static_cast<std::uint32_t>(getpid());
  auto windows = listed({
      {0x10, kOther, "Oculta", false},  // hidden
      {0x11, kOther, ""},               // untitled
      {0x12, kOther, std::nullopt},     // title unreadable (closed meanwhile)
      {0x13, own, "Trelvik"},           // our own window
      {0x14, 0, "Sin proceso"},         // owner unknown
      {0x15, kOther, "Reunión"},
  });
  EXPECT_EQ(titles(windows), std::vector<std::string>{"Reunión"});
}

struct SortCase {
  const char* name;
  std::vector<std::string> reported;  // in system order
  std::vector<std::string> sorted;
};

class WindowSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(WindowSort, OrdersByLowerCasedTitleAsCodePoints) {
  std::vector<FakeWindowSystem::Window> windows;
  // Handles rise from 0x100 so every window in a case is distinct; all share the same foreign
  // owner, so only the titles decide the order.
  platform::windows::WindowHandle handle = 0x100;
  for (const auto& title : GetParam().reported) windows.push_back({handle++, kOther, title});
  EXPECT_EQ(titles(listed(windows)), GetParam().sorted);
}

// Code-point order puts ASCII letters before accented ones: "zona" (0x7A) sorts before "álbum"
// (U+00E1). Equal keys keep the reported order, so the sort must be stable.
INSTANTIATE_TEST_SUITE_P(
    Titles, WindowSort,
    ::testing::Values(
        SortCase{"AccentsAfterAscii", {"Álbum", "Zona", "agenda"}, {"agenda", "Zona", "Álbum"}},
        SortCase{"PrefixFirst", {"Meeting 2", "meeting"}, {"meeting", "Meeting 2"}},
        SortCase{"EqualKeysKeepSystemOrder", {"b", "B", "a"}, {"a", "b", "B"}},
        SortCase{"EqualKeysKeepSystemOrderReversed", {"B", "b"}, {"B", "b"}},
        // Full mapping: İ becomes "i" + U+0307, and U+0307 (0xCC 0x87) sorts after 'a'; the
        // simple mapping (İ to "i" alone) would tie it with "i" and keep it first.
        SortCase{"DottedCapitalIExpands", {"İ", "ia", "i"}, {"i", "ia", "İ"}},
        // A word-final capital sigma becomes ς (U+03C2), below σ (U+03C3); without the final
        // form the two keys would tie and keep the reported order.
        SortCase{"FinalSigma", {"οσοσ", "ΟΣΟΣ"}, {"ΟΣΟΣ", "οσοσ"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowList, IllFormedTitleBytesBecomeReplacementCharacters) {
  // The 8 input bytes hold 0xFF, which never occurs in UTF-8, and a lead byte 0xC3 followed by 'n'
  // rather than a continuation byte. Each bad spot becomes U+FFFD (EF BF BD), so the title grows
  // to 12 bytes.
  auto windows = listed({{0x1, kOther, std::string("Re\xFFuni\xC3n", 8)}});
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, "Re\xEF\xBF\xBDuni\xEF\xBF\xBDn");
}

TEST(WindowList, NoWindowsIsAnEmptyList) { EXPECT_TRUE(listed({}).empty()); }

TEST(WindowList, FailedEnumerationDiscardsEverything) {
  FakeWindowSystem system;
  system.set_windows({{0x1, kOther, "Reunión"}});
  system.set_failing(true);
  // A valid window is present, yet the failure gives back only the kWindowListFailed message and
  // no partial list.
  EXPECT_EQ(list_windows(system), std::unexpected(std::string(kWindowListFailed)));
}

TEST(WindowList, JsonFormIsCompactInFieldOrder) {
  std::vector<AudioWindow> windows{{"1a2b", 77, "Reunión \"semanal\""}, {"ff", 4294967295u, "x"}};
  EXPECT_EQ(to_json(windows),
            R"([{"id":"1a2b","pid":77,"title":"Reunión \"semanal\""},)"
            R"({"id":"ff","pid":4294967295,"title":"x"}])");
  EXPECT_EQ(to_json(std::vector<AudioWindow>{}), "[]");
}

}  // namespace
}  // namespace trelvik::audio
