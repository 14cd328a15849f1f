// The recordings folder when the file system fails under it: a directory entry that can't be read,
// a metadata file whose close reports the failed write, and a write cut short by a file-size
// limit. The first two are injected by this program's own readdir and close, which stand in front
// of the C library's (this test runs in a process of its own) and pass every call through unless
// a fault is armed; the limit is the kernel's own.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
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

// The metadata file, or the temporary file it is written to first.
bool names_meta_file(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  const std::string name(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  return name.ends_with(".json") || name.ends_with(".json.tmp");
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

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST_F(StorageFaults, AFailedCloseIsTheMetadataWritesFailureAndKeepsTheLastGoodOne) {
  add_recording("ab", kNow - kDay);
  fail_next_meta_close = true;
  auto written = write_meta(folder, {"ab", kNow - kDay, 5.0, false, false, 0});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No pudimos anotar la grabación: Error de entrada/salida (os error 5)");
  auto kept = read_meta(folder, "ab");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->seconds, 1.0);
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"ab.json", "ab.mp3"}));

  // The next one closes fine.
  EXPECT_TRUE(write_meta(folder, {"ab", kNow - kDay, 5.0, false, false, 0}));
  EXPECT_EQ(read_meta(folder, "ab").value().seconds, 5.0);
}

// A nearly full disk or a file-size limit cuts a rewrite short after a few bytes.
TEST_F(StorageFaults, AWriteCutShortKeepsTheRecordingListedWithItsLastGoodValues) {
  add_recording("ab", kNow - kDay);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  const rlimit forty_bytes{40, unlimited.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &forty_bytes), 0);
  auto written = write_meta(folder, {"ab", kNow - kDay, 7.5, false, false, 0});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No pudimos anotar la grabación: Fichero demasiado grande (os error 27)");
  auto list = pending_list(*app, kNow);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<RecordingMeta>{{"ab", kNow - kDay, 1.0, true, false, 5}}));
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"ab.json", "ab.mp3"}));
}

}  // namespace
}  // namespace trelvik::audio
