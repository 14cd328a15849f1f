/*
 * Exercises the recordings folder, which the app creates under its data folder. Each recording is
 * a metadata file `{id}.json` beside its audio `{id}.mp3`. The tests cover writing, reading and
 * strictly parsing the metadata, validating ids and discarding recordings. They also cover
 * pending_list, which deletes recordings older than kRecordingMaxAgeMs and lists the rest newest
 * first. The RecordingsFolder fixture points a fake app handle at a temporary data folder. Its
 * `add` writes both files and stamps them with kNow, so expiry depends only on the start times
 * each test picks. Error texts are compared whole, including the system's message and its os error
 * number.
 */
#include "audio/recordings_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "audio/mp3_writer.h"
#include "support/fake_app_handle.h"
#include "unit/audio/temp_folder.h"

namespace trelvik::audio {
namespace {

namespace fs = std::filesystem;
// Fixed clock in milliseconds. It is passed as "now" to pending_list and used as the mtime that
// add gives its files, so a recording started at kNow - X is X ms old.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, std::string_view text) {
  // Creates or truncates the file; the temporary stream flushes and closes at the end of the
  // statement.
  std::ofstream(path, std::ios::binary) << text;
}

// Sets both access and modification time from milliseconds since the epoch. For example, 1500 ms
// gives tv_sec 1 and tv_usec 500000. Because this helper returns void, a failing ASSERT_EQ here
// ends only the helper, not the calling test.
void set_mtime_ms(const fs::path& path, std::uint64_t ms) {
  timeval times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_usec = times[1].tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission and special bits and drops the file-type bits, so the result compares
  // directly with 0600.
  return st.st_mode & 07777;
}

class RecordingsFolder : public ::testing::Test {
 protected:
  // Members initialise in declaration order: the temporary folder first, then the fake app whose
  // data folder lies inside it, then the recordings path. value() relies on the fake handle
  // reporting a data folder.
  RecordingsFolder() : app(data.path() / "com.trelvik.desktop"), folder(app.app_data_dir().value() / "recordings") {}

  // A recording with metadata and an MP3 of `mp3_bytes` bytes; file times are set to "now".
  void add(const RecordingMeta& meta, std::size_t mp3_bytes = 10) {
    // write_meta does not create missing folders (see WriteMetaReportsTheSystemError), so the
    // folder must exist first.
    fs::create_directories(folder);
    ASSERT_TRUE(write_meta(folder, meta));
    write_text(mp3_path(folder, meta.id), std::string(mp3_bytes, 'm'));
    // Both mtimes equal kNow, so an unreadable record would still count as fresh; only startedAtMs
    // decides expiry in tests using add.
    set_mtime_ms(meta_path(folder, meta.id), kNow);
    set_mtime_ms(mp3_path(folder, meta.id), kNow);
  }

  // Keeps only the ids, in the returned order. A failed listing is reported and yields an empty
  // vector, so the calling test can go on comparing.
  std::vector<std::string> listed_ids(std::uint64_t now = kNow) {
    auto list = pending_list(app, now);
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> ids;
    for (const auto& m : list.value_or(std::vector<RecordingMeta>{})) ids.push_back(m.id);
    return ids;
  }

  testing::TempFolder data;
  testing::FakeAppHandle app;
  fs::path folder;
};

TEST_F(RecordingsFolder, ResolvingCreatesTheFolderWithItsParents) {
  auto dir = recordings_dir(app);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, folder);
  EXPECT_TRUE(fs::is_directory(folder));
  // Resolving a second time, with the folder already present, still succeeds.
  EXPECT_TRUE(recordings_dir(app));  // an existing folder is fine
}

// Covers two cases: a handle with no data folder, and a data folder that is a regular file. The
// second makes creation fail with ENOTDIR (20). discard_files and pending_list resolve the folder
// first, so they return these same errors.
TEST(RecordingsDir, ReportsAMissingDataFolderAndACreationFailure) {
  testing::FakeAppHandle no_dir;
  EXPECT_EQ(recordings_dir(no_dir).error(),
            "No encontramos dónde guardar la grabación: no data folder");
  testing::TempFolder data;
  write_text(data / "file", "x");
  testing::FakeAppHandle blocked(data / "file");
  EXPECT_EQ(recordings_dir(blocked).error(),
            "No pudimos crear la carpeta de grabaciones: No es un directorio (os error 20)");
  EXPECT_EQ(discard_files(blocked, "ab-1").error(),
            "No pudimos crear la carpeta de grabaciones: No es un directorio (os error 20)");
  EXPECT_EQ(pending_list(no_dir).error(),
            "No encontramos dónde guardar la grabación: no data folder");
}

TEST_F(RecordingsFolder, MetadataFileHasSevenLinesAndNoBytes) {
  fs::create_directories(folder);
  // The fields in order are id, startedAtMs, seconds, finished, systemAudio and bytes. bytes
  // (12345 here) is never written to the file, as the expected text shows.
  RecordingMeta meta{"18bcfe56800-a", 1700000000000, 0.0, false, true, 12345};
  ASSERT_TRUE(write_meta(folder, meta));
  // Exact layout: two-space indent, 0.0 with its decimal point, and no trailing newline.
  EXPECT_EQ(read_text(folder / "18bcfe56800-a.json"),
            "{\n"
            "  \"id\": \"18bcfe56800-a\",\n"
            "  \"startedAtMs\": 1700000000000,\n"
            "  \"seconds\": 0.0,\n"
            "  \"finished\": false,\n"
            "  \"systemAudio\": true\n"
            "}");
  // Rewritten whole: a shorter record leaves nothing of the longer one behind.
  meta.id = "18bcfe56800-a";
  meta.seconds = 12.25;
  meta.finished = true;
  // The second write must replace the whole file, not patch the earlier text.
  ASSERT_TRUE(write_meta(folder, meta));
  auto back = read_meta(folder, "18bcfe56800-a");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->seconds, 12.25);
  EXPECT_TRUE(back->finished);
  EXPECT_EQ(back->bytes, 0u);  // no MP3: its size reads as 0
  // The one-line form also omits bytes, even though read_meta filled it in.
  EXPECT_EQ(meta_compact_json(*back),
            R"({"id":"18bcfe56800-a","startedAtMs":1700000000000,"seconds":12.25,"finished":true,"systemAudio":true})");
}

TEST_F(RecordingsFolder, WriteMetaReportsTheSystemError) {
  // The target folder does not exist, so the write fails with ENOENT (2).
  auto result = write_meta(folder / "missing", RecordingMeta{"ab", 1, 0, false, false, 0});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No pudimos anotar la grabación: No existe el fichero o el directorio (os error 2)");
}

// Each case sets the process umask around creating the MP3 through Mp3Writer and the metadata
// through write_meta. Both files must end up 0600 whatever the umask: open (0), common (022),
// strict (077), or one that also strips the owner's write bit (0277). "ab-2" also checks that
// files already existing with wider modes are narrowed.
TEST_F(RecordingsFolder, RecordingFilesAreTheUsersAloneWhateverTheUmask) {
  fs::create_directories(folder);
  // "ab-2": files of an earlier version, readable by everyone, that a new recording rewrites.
  write_text(meta_path(folder, "ab-2"), "{}");
  write_text(mp3_path(folder, "ab-2"), "old");
  ::chmod(meta_path(folder, "ab-2").c_str(), 0644);
  ::chmod(mp3_path(folder, "ab-2").c_str(), 0666);
  struct Case {
    const char* id;
    mode_t umask;
  };
  for (const auto& c : {Case{"ab-0", 0}, Case{"ab-1", 022}, Case{"ab-2", 022}, Case{"ab-3", 077},
                        Case{"ab-4", 0277}}) {
    // The umask is restored right after the two writes and before any ASSERT. A failing ASSERT
    // returns early, which would otherwise leave the changed umask in place for later tests.
    const mode_t before = ::umask(c.umask);
    auto writer = Mp3Writer::create(mp3_path(folder, c.id));
    auto written = write_meta(folder, {c.id, kNow, 0.0, false, false, 0});
    ::umask(before);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode_of(mp3_path(folder, c.id)), 0600u) << c.id;
    EXPECT_EQ(mode_of(meta_path(folder, c.id)), 0600u) << c.id;
  }
}

// A crash in the middle of a rewrite leaves "{id}.json.tmp" beside the last complete metadata.
TEST_F(RecordingsFolder, ATemporaryFileLeftByACrashIsRemovedAndNeverListed) {
  add({"ab", kNow, 2.0, true, false, 0});
  // A stale temporary file with different values must not replace the complete ab.json in the
  // listing.
  write_text(folder / "ab.json.tmp", meta_file_json({"ab", kNow, 9.0, false, false, 0}));
  // "cd" has only a temporary file and no complete metadata, so it is not listed even though its
  // MP3 exists.
  write_text(folder / "cd.json.tmp", meta_file_json({"cd", kNow, 3.0, true, false, 0}));
  write_text(mp3_path(folder, "cd"), "audio");
  auto list = pending_list(app, kNow);
  ASSERT_TRUE(list) << list.error();
  // bytes is 10 because add writes a 10-byte MP3 by default.
  EXPECT_EQ(*list, (std::vector<RecordingMeta>{{"ab", kNow, 2.0, true, false, 10}}));
  EXPECT_FALSE(fs::exists(folder / "ab.json.tmp"));
  EXPECT_FALSE(fs::exists(folder / "cd.json.tmp"));
  EXPECT_TRUE(fs::exists(mp3_path(folder, "cd")));  // its audio waits for its 30 days
}

// The exclusive flock marks the temporary file as in use. While the lock is held, pending_list
// lists "ab" and keeps the file. After close releases the lock, the next listing deletes it.
TEST_F(RecordingsFolder, AMetadataRewriteInProgressIsLeftAlone) {
  add({"ab", kNow, 2.0, true, false, 0});
  const fs::path temporary = folder / "ab.json.tmp";
  // A writer holds its temporary file locked until it is renamed into place.
  const int writer = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"ab"});
  EXPECT_TRUE(fs::exists(temporary));
  ::close(writer);  // the writer died: its file is abandoned now
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"ab"});
  EXPECT_FALSE(fs::exists(temporary));
}

// Accepted forms include keys in any order, trailing whitespace and an integer for seconds. They
// also include the largest u64 for startedAtMs, an exponent in seconds, an optional bytes, and
// unknown nested keys, even one named "id". A positional array of five or six items is accepted
// too.
TEST(ParseMeta, AcceptsTheFileFormsItShould) {
  struct Case {
    const char* text;
    RecordingMeta expected;
  };
  const Case cases[] = {
      {R"({"id":"a-1","startedAtMs":5,"seconds":1.5,"finished":true,"systemAudio":false})",
       {"a-1", 5, 1.5, true, false, 0}},
      {"{\"systemAudio\":true,\"finished\":false,\"seconds\":3,\"startedAtMs\":0,\"id\":\"x\"}\r\n\t ",
       {"x", 0, 3.0, false, true, 0}},
      {R"({"id":"a","startedAtMs":18446744073709551615,"seconds":-2e3,"finished":false,"systemAudio":false,"bytes":77,"extra":{"id":[1,{"z":null}]}})",
       {"a", 18446744073709551615u, -2000.0, false, false, 77}},
      {R"(["b",7,0.25,true,true])", {"b", 7, 0.25, true, true, 0}},
      {R"(["b",7,0.25,true,true,9])", {"b", 7, 0.25, true, true, 9}},
  };
  for (const auto& c : cases) {
    auto meta = parse_meta(c.text);
    ASSERT_TRUE(meta) << c.text << ": " << meta.error();
    EXPECT_EQ(*meta, c.expected) << c.text;
  }
}

// Refused forms include a duplicate key, a missing id, and a startedAtMs that is negative,
// fractional, written with an exponent or one past the u64 maximum. Also refused: null or string
// seconds, a number for a boolean, a numeric id, negative bytes, text after the object, a trailing
// comma inside a nested value, bytes before the opening brace, arrays of four or seven items, a
// bare string and empty input.
TEST(ParseMeta, RefusesWhatIsNotStrictlyARecord) {
  const char* cases[] = {
      R"({"id":"a","id":"b","startedAtMs":5,"seconds":1,"finished":true,"systemAudio":false})",
      R"({"startedAtMs":5,"seconds":1,"finished":true,"systemAudio":false})",
      R"({"id":"a","startedAtMs":-5,"seconds":1,"finished":true,"systemAudio":false})",
      R"({"id":"a","startedAtMs":5.0,"seconds":1,"finished":true,"systemAudio":false})",
      R"({"id":"a","startedAtMs":5e3,"seconds":1,"finished":true,"systemAudio":false})",
      R"({"id":"a","startedAtMs":18446744073709551616,"seconds":1,"finished":true,"systemAudio":false})",
      R"({"id":"a","startedAtMs":5,"seconds":null,"finished":true,"systemAudio":false})",
      R"({"id":"a","startedAtMs":5,"seconds":"1","finished":true,"systemAudio":false})",
      R"({"id":"a","startedAtMs":5,"seconds":1,"finished":1,"systemAudio":false})",
      R"({"id":7,"startedAtMs":5,"seconds":1,"finished":true,"systemAudio":false})",
      R"({"id":"a","startedAtMs":5,"seconds":1,"finished":true,"systemAudio":false,"bytes":-1})",
      R"({"id":"a","startedAtMs":5,"seconds":1,"finished":true,"systemAudio":false} x)",
      R"({"id":"a","startedAtMs":5,"seconds":1,"finished":true,"systemAudio":false,"extra":[1,]})",
      "\xEF\xBB\xBF{\"id\":\"a\",\"startedAtMs\":5,\"seconds\":1,\"finished\":true,\"systemAudio\":false}",
      R"(["b",7,0.25,true])",
      R"(["b",7,0.25,true,true,9,1])",
      R"("just text")",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_meta(text)) << text;
}

TEST_F(RecordingsFolder, ReadMetaErrorsAndStoredId) {
  fs::create_directories(folder);
  // A missing metadata file gives a fixed message, not a system error.
  EXPECT_EQ(read_meta(folder, "ab").error(), "Esa grabación ya no está en el equipo.");
  write_text(folder / "ab.json", "{\"id\":");
  // Truncated JSON gives the parse failure after a fixed prefix; only the prefix is compared.
  EXPECT_TRUE(read_meta(folder, "ab").error().starts_with("La ficha de la grabación no se pudo leer: "));
  write_text(folder / "ab.json", R"({"id":"cd","startedAtMs":5,"seconds":1,"finished":true,"systemAudio":false,"bytes":3})");
  write_text(folder / "ab.mp3", "12345");
  auto meta = read_meta(folder, "ab");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, "cd");     // the stored id, not the file's name
  EXPECT_EQ(meta->bytes, 5u);    // the MP3's size, not the stored value
}

// Ids are validated before any file is touched, and removing files that are already gone still
// counts as success.
TEST_F(RecordingsFolder, DiscardChecksTheIdAndIgnoresMissingFiles) {
  add({"ab-1", kNow, 1, true, false, 0});
  write_text(folder / "keep.json", "{}");
  // Each of these is rejected: the empty id, and ids containing a dot, a slash, a backslash, a
  // space, or letters outside a–f.
  for (const char* bad : {"", "ab.1", "ab/1", "ab\\1", "../ab-1", "xyz", "ab 1"})
    EXPECT_EQ(discard_files(app, bad).error(), "La grabación solicitada no es válida.") << bad;
  EXPECT_TRUE(fs::exists(folder / "ab-1.mp3"));
  // The uppercase id passes validation, but the test expects the "ab-1" files to stay, and the
  // call still reports success.
  ASSERT_TRUE(discard_files(app, "AB-1"));  // either case passes the check
  EXPECT_TRUE(fs::exists(folder / "ab-1.mp3"));
  ASSERT_TRUE(discard_files(app, "ab-1"));
  EXPECT_FALSE(fs::exists(folder / "ab-1.mp3"));
  EXPECT_FALSE(fs::exists(folder / "ab-1.json"));
  // Only the id's own two files are removed; other metadata files stay.
  EXPECT_TRUE(fs::exists(folder / "keep.json"));
  EXPECT_TRUE(discard_files(app, "ab-1"));  // already gone: still fine
}

// Ids may be any non-empty run of hex digits in either case and hyphens, even a lone hyphen. An
// embedded NUL is rejected even though every other character is valid.
TEST(RecordingId, OnlyHexDigitsAndHyphens) {
  EXPECT_TRUE(is_valid_recording_id("18bcfe56800-a"));
  EXPECT_TRUE(is_valid_recording_id("-"));
  EXPECT_TRUE(is_valid_recording_id("ABCDEF0123456789"));
  EXPECT_FALSE(is_valid_recording_id(""));
  EXPECT_FALSE(is_valid_recording_id("18bcfe56800-g"));
  EXPECT_FALSE(is_valid_recording_id(std::string("ab\0cd", 5)));
}

// Listing creates the folder when it is missing and returns an empty list.
TEST_F(RecordingsFolder, EmptyFolderListsNothing) {
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_TRUE(fs::is_directory(folder));
}

// Start times give the order x0 (kNow - 400), a2 (kNow - 1000), a3 (kNow - 2000), a1 (kNow -
// 3000). The others are skipped: e0 has an empty MP3, f0 has no MP3, b0 repeats a key, and U0 uses
// an uppercase extension. x0's extra key is allowed.
TEST_F(RecordingsFolder, ListsNewestFirstOnlyWithReadableMetaAndAudio) {
  add({"a1", kNow - 3000, 1, true, false, 0});
  add({"a2", kNow - 1000, 2, false, true, 0});
  add({"a3", kNow - 2000, 3, true, false, 0});
  add({"e0", kNow - 500, 1, true, false, 0}, 0);  // empty MP3
  add({"f0", kNow - 500, 1, true, false, 0});
  fs::remove(folder / "f0.mp3");                   // MP3 gone
  write_text(folder / "b0.json", R"({"id":"b0","startedAtMs":5,"startedAtMs":6,"seconds":1,"finished":true,"systemAudio":false})");
  write_text(folder / "b0.mp3", "xx");
  write_text(folder / "x0.json", R"({"id":"x0","startedAtMs":1699999999600,"seconds":1,"finished":true,"systemAudio":false,"note":"extra"})");
  write_text(folder / "x0.mp3", "xx");
  write_text(folder / "U0.JSON", R"({"id":"U0","startedAtMs":1699999999999,"seconds":1,"finished":true,"systemAudio":false})");
  write_text(folder / "U0.mp3", "xx");

  auto list = pending_list(app, kNow);
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  for (const auto& m : *list) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"x0", "a2", "a3", "a1"}));
  // bytes comes from the 10-byte MP3, not from the stored value 0.
  EXPECT_EQ((*list)[1], (RecordingMeta{"a2", kNow - 1000, 2, false, true, 10}));
  // Unlisted recordings stay until they expire.
  EXPECT_TRUE(fs::exists(folder / "e0.json"));
  EXPECT_TRUE(fs::exists(folder / "f0.json"));
  EXPECT_TRUE(fs::exists(folder / "b0.json"));
}

// Equal start times keep the order in which the directory was read, so the sort must be stable.
TEST_F(RecordingsFolder, EqualStartTimesKeepTheFolderListingOrder) {
  for (const char* id : {"c1", "c2", "c3", "c4", "c5"}) add({id, kNow, 1, true, false, 0});
  std::vector<std::string> listing_order;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".json") listing_order.push_back(entry.path().stem().string());
  EXPECT_EQ(listed_ids(), listing_order);
}

// The boundary is inclusive. A recording exactly kRecordingMaxAgeMs old is kept, and one a
// millisecond older is deleted with both of its files. A start time in the future is never expired
// and sorts first.
TEST_F(RecordingsFolder, ThirtyDayBoundaryByMetadataTime) {
  add({"old", kNow - kRecordingMaxAgeMs - 1, 1, true, false, 0});
  add({"edge", kNow - kRecordingMaxAgeMs, 1, true, false, 0});
  add({"future", kNow + 5000, 1, true, false, 0});
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"future", "edge"}));
  EXPECT_FALSE(fs::exists(folder / "old.mp3"));
  EXPECT_FALSE(fs::exists(folder / "old.json"));
  // With the clock before 1970 (read as 0) nothing expires.
  add({"old", 0, 1, true, false, 0});
  // At now = 0, the re-added "old", "edge" and "future" all survive.
  EXPECT_EQ(listed_ids(0).size(), 3u);
}

// With no readable start time, age comes from the newest mtime of the recording's files. For
// "stale" the newest is limit - 1, so it is deleted. For "fresh" the MP3 sits exactly at the
// limit, so both files stay. A lone MP3 expires by its own time, and a dangling link with no time
// is left alone.
TEST_F(RecordingsFolder, UnreadableMetadataExpiresByTheNewestFileTime) {
  fs::create_directories(folder);
  const std::uint64_t limit = kNow - kRecordingMaxAgeMs;
  // "stale": both files older than 30 days; "fresh": one of its files within 30 days.
  write_text(folder / "stale.json", "garbage");
  write_text(folder / "stale.mp3", "m");
  set_mtime_ms(folder / "stale.json", limit - 1000);
  set_mtime_ms(folder / "stale.mp3", limit - 1);
  write_text(folder / "fresh.json", "garbage");
  write_text(folder / "fresh.mp3", "m");
  set_mtime_ms(folder / "fresh.json", limit - 100000);
  set_mtime_ms(folder / "fresh.mp3", limit);
  // An MP3 alone, and a dangling link that has no time at all.
  write_text(folder / "lone.mp3", "m");
  set_mtime_ms(folder / "lone.mp3", limit - 1);
  fs::create_symlink(folder / "nowhere", folder / "dangling.mp3");

  // Both metadata files are garbage, so nothing is listed, whatever survives cleanup.
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_FALSE(fs::exists(folder / "stale.json"));
  EXPECT_FALSE(fs::exists(folder / "stale.mp3"));
  EXPECT_FALSE(fs::exists(folder / "lone.mp3"));
  EXPECT_TRUE(fs::exists(folder / "fresh.json"));
  EXPECT_TRUE(fs::exists(folder / "fresh.mp3"));
  EXPECT_TRUE(fs::is_symlink(folder / "dangling.mp3"));
}

// Even at mtime 1000, long expired, files are ignored unless they end exactly in lowercase
// ".json", ".mp3" or ".json.tmp" and their stem is a valid id. "zz" fails the hex check and
// ".json" has an empty stem. The raw-byte pair is ignored too, even though its metadata parses and
// starts at 0.
TEST_F(RecordingsFolder, OtherFilesAreNeverTouched) {
  fs::create_directories(folder);
  const std::uint64_t ancient = 1000;
  for (const char* name : {"a.JSON", "a.MP3", "a.wav", "noext", ".json", ".mp3", "a.json.bak",
                           "zz.json.tmp", "ab.mp3.tmp", "ab.JSON.tmp", ".json.tmp"}) {
    write_text(folder / name, "x");
    set_mtime_ms(folder / name, ancient);
  }
  write_text(folder / "\xff\xfe.json", R"({"id":"bad","startedAtMs":0,"seconds":1,"finished":true,"systemAudio":false})");
  write_text(folder / "\xff\xfe.mp3", "xx");
  EXPECT_TRUE(listed_ids().empty());
  for (const char* name : {"a.JSON", "a.MP3", "a.wav", "noext", ".json", ".mp3", "a.json.bak",
                           "zz.json.tmp", "ab.mp3.tmp", "ab.JSON.tmp", ".json.tmp",
                           "\xff\xfe.json", "\xff\xfe.mp3"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
}

// collect_recording_times takes the larger of each id's two optional times and drops ids with
// neither, so m {100, 5} gives 100 and f gives 7. With now = kRecordingMaxAgeMs + 1, "a" at 0 is
// one millisecond past the limit and expires. "b" at 1 is exactly at the limit and is kept.
TEST(ExpiredRecordings, TimesAndBoundary) {
  const auto times = collect_recording_times({{"m", {100, 5}}, {"f", {std::nullopt, 7}},
                                              {"none", {std::nullopt, std::nullopt}}});
  EXPECT_EQ(times, (std::vector<std::pair<std::string, std::uint64_t>>{{"m", 100}, {"f", 7}}));
  EXPECT_EQ(select_expired_recordings({{"a", 0}, {"b", 1}, {"c", 5}}, kRecordingMaxAgeMs + 1),
            std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace trelvik::audio
