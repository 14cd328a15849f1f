// The recordings folder when the file system fails under it: a directory entry that can't be read
// and a metadata file whose close reports the failed write. The faults are injected by this
// program's own readdir and close, which stand in front of the C library's (this test runs in a
// process of its own) and pass every call through unless a fault is armed.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fstream>
#include <set>
#include <string>

#include "audio/recordings_storage.h"
#include "support/fake_app_handle.h"
#include "unit/audio/temp_folder.h"

namespace {

// Per directory stream: the first entry of a recording file read from it fails instead.
std::atomic<bool> fail_first_recording_entry{false};
std::set<DIR*>* streams_failed_once = nullptr;  // open streams that had their failure
std::atomic<int> failed_entries{0};
// The next close of a metadata file reports EIO (the descriptor is released all the same).
std::atomic<bool> fail_next_meta_close{false};

bool is_recording_file(const char* name) {
  const std::string text(name);
  return text.ends_with(".json") || text.ends_with(".mp3");
}

bool names_meta_file(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  return n > 0 && std::string(path, static_cast<std::size_t>(n)).ends_with(".json");
}

}  // namespace

extern "C" struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
  static const auto next = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  struct dirent* entry = next(dir);
  if (entry != nullptr && fail_first_recording_entry && is_recording_file(entry->d_name) &&
      streams_failed_once != nullptr && streams_failed_once->insert(dir).second) {
    ++failed_entries;
    errno = EIO;  // this entry is lost; the stream goes on with the next one
    return nullptr;
  }
  return entry;
}

// A closed stream's address may come back for the next one.
extern "C" int closedir(DIR* dir) {
  using Closedir = int (*)(DIR*);
  static const auto next = reinterpret_cast<Closedir>(dlsym(RTLD_NEXT, "closedir"));
  if (streams_failed_once != nullptr) streams_failed_once->erase(dir);
  return next(dir);
}

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  if (fail_next_meta_close && names_meta_file(fd)) {
    fail_next_meta_close = false;
    next(fd);
    errno = EIO;
    return -1;
  }
  return next(fd);
}

namespace trelvik::audio {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

class StorageFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    streams_failed_once = &failed;
    failed_entries = 0;
    auto made = recordings_dir(*app);
    ASSERT_TRUE(made) << made.error();
    folder = *made;
  }
  void TearDown() override {
    fail_first_recording_entry = false;
    fail_next_meta_close = false;
    streams_failed_once = nullptr;
  }

  void add_recording(const std::string& id, std::uint64_t started_at_ms) {
    std::ofstream(mp3_path(folder, id)) << "audio";
    ASSERT_TRUE(write_meta(folder, {id, started_at_ms, 1.0, true, false, 0}));
  }

  std::set<DIR*> failed;
  testing::TempFolder data;
  std::shared_ptr<testing::FakeAppHandle> app = std::make_shared<testing::FakeAppHandle>(data.path());
  std::filesystem::path folder;
};

TEST_F(StorageFaults, AnUnreadableEntrySkipsOnlyItselfWhenListingAndCleaning) {
  const std::vector<std::string> fresh{"a1", "a2", "a3"};
  const std::vector<std::string> expired{"e1", "e2", "e3"};
  for (const auto& id : fresh) add_recording(id, kNow - kDay);
  for (const auto& id : expired) add_recording(id, kNow - 40 * kDay);

  fail_first_recording_entry = true;
  auto list = pending_list(*app, kNow);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(failed_entries, 2);  // the clean-up's walk and the listing's walk each lost one

  // Each walk lost one file: at most one recording goes unseen by each.
  std::size_t listed_fresh = 0;
  for (const auto& meta : *list) {
    EXPECT_TRUE(std::ranges::find(fresh, meta.id) != fresh.end()) << meta.id;
    ++listed_fresh;
  }
  EXPECT_GE(listed_fresh, fresh.size() - 1);
  std::size_t removed = 0;
  for (const auto& id : expired) removed += !std::filesystem::exists(meta_path(folder, id));
  EXPECT_GE(removed, expired.size() - 1);
}

TEST_F(StorageFaults, AFailedCloseIsTheMetadataWritesFailure) {
  fail_next_meta_close = true;
  auto written = write_meta(folder, {"ab", 1, 0.0, false, false, 0});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No pudimos anotar la grabación: Input/output error (os error 5)");

  EXPECT_TRUE(write_meta(folder, {"ab", 1, 0.0, false, false, 0}));  // the next one closes fine
}

}  // namespace
}  // namespace trelvik::audio
