/*
 * Exercises the stored-recording commands (read, save, discard and the pending list) through the
 * fixture's call helper. Each recording is an MP3 plus a JSON meta file under recordings(). Each
 * test seeds files with store, sends a command by name with a JSON id payload, and checks both the
 * reply and what is left on disk. The fixture's dialog supplies the save destination and keeps
 * every request it is asked. Malformed ids and missing recordings must answer fixed Spanish texts
 * and change nothing.
 */
#include "lib/stored_recording_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "unit/commands/command_fixture.h"

namespace trelvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every byte value, a NUL in the middle and no trailing newline: read back exactly or not at all.
std::string sample_audio(std::size_t repeat = 3) {
  // With the default repeat of 3 the result is 768 bytes: each pass holds the values 0 to 255 in
  // order.
  std::string bytes;
  for (std::size_t r = 0; r < repeat; ++r)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

class StoredRecordings : public CommandFixture {
 protected:
  // Creates the recordings folder up front so store can write into it from a test's first step.
  StoredRecordings() { std::filesystem::create_directories(recordings()); }

  // Writes the audio where mp3_path puts the id's MP3, and writes a meta record with the given
  // start time, 2.5 seconds, finished true and system audio false, as the pending list later
  // reports them.
  void store(const std::string& id, const std::string& audio, std::uint64_t started_at_ms = 1000) {
    write_text(audio::mp3_path(recordings(), id), audio);
    ASSERT_TRUE(audio::write_meta(recordings(), {id, started_at_ms, 2.5, true, false, 0}));
  }
  // Builds the {"id": ...} payload the three id commands take; JSON escaping carries a NUL or a
  // newline in the id through unchanged.
  std::string id_payload(const std::string& id) { return nlohmann::json{{"id", id}}.dump(); }
};

TEST_F(StoredRecordings, MalformedIdsTouchNothing) {
  store("abc-1", "keep");
  write_text(data.path() / "x.mp3", "outside");
  write_text(data.path() / "x.json", "outside");
  // The dialog is armed with a destination, so a save that got past the id check would create
  // copy.mp3, which the end of the test looks for.
  dialog->answer(std::filesystem::path(data.path() / "copy.mp3"));
  // The ids include empty, dot and slash names, path escapes, an extension, a space, a trailing
  // slash or newline, an embedded NUL, the non-hex letters g and G, and a percent escape.
  for (const std::string& id : std::vector<std::string>{"", ".", "/", "\\", "g", "../x", "abc-1.mp3", "abc 1", "abc-1/",
                         "ABC-1G", "abc-1\n", std::string("abc\0-1", 6), "..", "%2e"}) {
    SCOPED_TRACE(id);
    for (std::string command : {"read_recording", "save_recording", "discard_recording"}) {
      EXPECT_EQ(call(command, id_payload(id)).error_text(), "La grabación solicitada no es válida.");
    }
  }
  // Only the seeded recording remains, the decoy files in the data folder are unchanged, and the
  // dialog was never asked.
  EXPECT_THAT(files(), ElementsAre("abc-1.json", "abc-1.mp3"));
  EXPECT_EQ(read_text(data.path() / "x.mp3"), "outside");
  EXPECT_EQ(read_text(data.path() / "x.json"), "outside");
  EXPECT_TRUE(dialog->requests().empty());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "copy.mp3"));
}

TEST_F(StoredRecordings, ReadAnswersTheExactBytes) {
  const std::string audio = sample_audio();
  store("18bcfe56800-a", audio);
  // The reply is raw bytes rather than JSON text, so the NUL and the high bytes of sample_audio
  // must come back exactly.
  auto answer = call("read_recording", id_payload("18bcfe56800-a"));
  ASSERT_TRUE(answer.ok) << answer.json;
  ASSERT_TRUE(answer.is_raw);
  EXPECT_EQ(std::string(answer.raw.begin(), answer.raw.end()), audio);

  // Upper-case hexadecimal passes the check and names its own file on this file system.
  store("ABCDEF-1F", "upper");
  auto upper = call("read_recording", id_payload("ABCDEF-1F"));
  ASSERT_TRUE(upper.ok) << upper.json;
  EXPECT_EQ(std::string(upper.raw.begin(), upper.raw.end()), "upper");

  // The reply knows the size it was made with and what a delivery that falls short answers.
  auto file = lib::read_recording(*app, "18bcfe56800-a");
  // Calling read_recording directly yields the object the reply is built from; its size is the 768
  // bytes that were stored.
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->size(), audio.size());
  EXPECT_EQ(file->failure_text(), "Esa grabación ya no está en el equipo.");

  // An empty MP3 still reads as a successful raw reply with no bytes, while the pending list
  // leaves such recordings out.
  store("e-0", "");
  auto empty = call("read_recording", id_payload("e-0"));
  ASSERT_TRUE(empty.ok);
  EXPECT_TRUE(empty.is_raw);
  EXPECT_TRUE(empty.raw.empty());
}

// Anything but a regular file in the recording's place is gone, and said so at once: a FIFO is
// not waited on for a writer that never comes.
TEST_F(StoredRecordings, ReadOfAMissingRecordingSaysItIsGone) {
  std::filesystem::create_directory(audio::mp3_path(recordings(), "d1-0"));
  ASSERT_EQ(::mkfifo(audio::mp3_path(recordings(), "f1f0-0").c_str(), 0600), 0);
  // A directory or a FIFO in the MP3's place answers the same text as an id with no file at all.
  for (const char* id : {"dead-0", "d1-0", "f1f0-0"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(call("read_recording", id_payload(id)).error_text(),
              "Esa grabación ya no está en el equipo.");
  }
}

// A router built on a FakeAppHandle with no data folder answers every stored-recording command,
// the pending list included, with the folder text followed by the handle's cause.
TEST_F(StoredRecordings, WithoutADataFolderTheFolderTextIsTheAnswer) {
  lib::CommandContext context;
  context.app = std::make_shared<FakeAppHandle>();  // no data folder
  context.recorder = std::make_shared<audio::AudioState>();
  context.audio_host = host;
  // One worker is enough, because each route call is awaited on its own promise before the next
  // command is sent.
  lib::CommandRouter homeless(std::move(context), 1);
  for (std::string command : {"read_recording", "save_recording", "discard_recording",
                              "pending_recordings"}) {
    std::promise<lib::CommandReply> replied;
    auto future = replied.get_future();
    ASSERT_TRUE(homeless.route({command, id_payload("1-0"), "main",
                                [&](lib::CommandReply r) { replied.set_value(std::move(r)); }}));
    // The body is the message as a JSON string, hence the escaped quotes around it.
    EXPECT_EQ(std::get<std::string>(future.get().body),
              "\"No encontramos dónde guardar la grabación: no data folder\"")
        << command;
  }
}

TEST_F(StoredRecordings, SaveAsksWithTheRecordingsNameAndFilter) {
  store("abc-1", "audio");
  // A nullopt answer stands for a cancel: the reply is ok with "false", and the recording's files
  // stay in place.
  dialog->answer(std::nullopt);  // the user cancels
  auto answer = call("save_recording", id_payload("abc-1"), "main");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "false");
  ASSERT_EQ(dialog->requests().size(), 1u);
  const auto request = dialog->requests().front();
  EXPECT_EQ(request.window_label, "main");
  // The name is "Trelvik-grabacion-" + id + ".mp3", so abc-1 gives Trelvik-grabacion-abc-1.mp3.
  EXPECT_EQ(request.proposed_name, "Trelvik-grabacion-abc-1.mp3");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Audio MP3");
  EXPECT_THAT(request.filters[0].extensions, ElementsAre("mp3"));
  EXPECT_THAT(files(), ElementsAre("abc-1.json", "abc-1.mp3"));

  // The proposed name carries the id exactly as the page sent it.
  store("ABC-1", "audio");
  call("save_recording", id_payload("ABC-1"));
  EXPECT_EQ(dialog->requests().back().proposed_name, "Trelvik-grabacion-ABC-1.mp3");
}

TEST_F(StoredRecordings, SaveReplacesAnExistingFileByteForByte) {
  const std::string audio = sample_audio(2);
  store("abc-1", audio);
  const auto target = data.path() / "Reunión del lunes.mp3";
  write_text(target, std::string(10000, 'x'));  // longer than the copy: must not leave a tail
  dialog->answer(target);
  auto answer = call("save_recording", id_payload("abc-1"));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "true");
  // The 10000-byte target now holds exactly the 512 bytes of sample_audio(2), so it was truncated,
  // and the source file is unchanged.
  EXPECT_EQ(read_text(target), audio);
  EXPECT_EQ(read_text(audio::mp3_path(recordings(), "abc-1")), audio);
}

TEST_F(StoredRecordings, SaveTakesAFileUrl) {
  store("abc-1", "audio");
  // The folder is created first, because a missing parent folder fails with os error 2, as the
  // next test shows.
  std::filesystem::create_directories(data.path() / "mis grabaciones");
  // A FileUrl answer is decoded by file_url_to_path: %20 becomes a space and %C3%B1 becomes "ñ",
  // so the copy lands at "mis grabaciones/actañ.mp3".
  dialog->answer(lib::FileUrl{"file://" + (data.path() / "mis%20grabaciones" / "acta%C3%B1.mp3").string()});
  auto answer = call("save_recording", id_payload("abc-1"));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(read_text(data.path() / "mis grabaciones" / "actañ.mp3"), "audio");
}

TEST_F(StoredRecordings, SaveFailuresKeepTheRecording) {
  store("abc-1", "audio");
  struct Case {
    lib::SaveDestination destination;
    std::string error;
  };
  // URL refusals carry file_url_to_path's text after a location prefix. A plain path into a
  // missing folder fails when written, with the system's text for os error 2.
  const std::vector<Case> cases = {
      {lib::FileUrl{"file://fileserver/share/a.mp3"},
       "No pudimos usar esa ubicación: URL is not a valid path"},
      {lib::FileUrl{"https://example.com/a.mp3"},
       "No pudimos usar esa ubicación: URL is not a valid path"},
      {lib::FileUrl{"file:///tmp/a%00b.mp3"}, "No pudimos usar esa ubicación: URL is not a valid path"},
      {data.path() / "no-such-folder" / "a.mp3",
       "No pudimos guardar el audio: No existe el fichero o el directorio (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    dialog->answer(c.destination);
    EXPECT_EQ(call("save_recording", id_payload("abc-1")).error_text(), c.error);
  }
  // Saving onto the recording's own file must not truncate it; the cause is the system's, in
  // Spanish whatever the machine's locale.
  dialog->answer(audio::mp3_path(recordings(), "abc-1"));
  EXPECT_EQ(call("save_recording", id_payload("abc-1")).error_text(),
            "No pudimos guardar el audio: El fichero ya existe (os error 17)");
  EXPECT_EQ(read_text(audio::mp3_path(recordings(), "abc-1")), "audio");
  EXPECT_THAT(files(), ElementsAre("abc-1.json", "abc-1.mp3"));
}

TEST_F(StoredRecordings, SaveOfAMissingRecordingShowsNoDialog) {
  // The dialog is armed but must never be asked: a missing recording, or a directory in the MP3's
  // place, is answered as gone before any dialog opens.
  dialog->answer(std::filesystem::path(data.path() / "copy.mp3"));
  EXPECT_EQ(call("save_recording", id_payload("dead-0")).error_text(),
            "Esa grabación ya no está en el equipo.");
  std::filesystem::create_directory(audio::mp3_path(recordings(), "d1-0"));
  EXPECT_EQ(call("save_recording", id_payload("d1-0")).error_text(),
            "Esa grabación ya no está en el equipo.");
  EXPECT_TRUE(dialog->requests().empty());
}

TEST_F(StoredRecordings, SaveWithoutADialogActsAsCancelled) {
  store("abc-1", "audio");
  // With no dialog at all, save_recording returns a successful false, the same value a cancelled
  // dialog gives.
  auto saved = lib::save_recording(*app, nullptr, "main", "abc-1");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(*saved);
}

TEST_F(StoredRecordings, DiscardRemovesBothFilesAndIgnoresGoneOnes) {
  store("abc-1", "audio");
  store("abc-2", "other");
  // Discard answers JSON null and leaves abc-2 alone. Repeating it for abc-1, or discarding an id
  // never stored, answers the same null.
  EXPECT_EQ(call("discard_recording", id_payload("abc-1")).json, "null");
  EXPECT_THAT(files(), ElementsAre("abc-2.json", "abc-2.mp3"));
  EXPECT_EQ(call("discard_recording", id_payload("abc-1")).json, "null");
  EXPECT_EQ(call("discard_recording", id_payload("ffff-0")).json, "null");
}

TEST_F(StoredRecordings, PendingListIsCompactNewestFirst) {
  EXPECT_EQ(call("pending_recordings").json, "[]");
  // Start times are set relative to wall_clock_ms, so that the age limit kRecordingMaxAgeMs
  // decides which recordings are kept.
  const std::uint64_t now = audio::wall_clock_ms();
  store("a-0", "older", now - 60'000);
  store("b-1", "newer", now - 1'000);
  store("c-2", "", now);                                  // empty MP3: not offered
  store("d-3", "expired", now - audio::kRecordingMaxAgeMs - 60'000);  // removed first
  // Newest first by startedAtMs: b-1 (now - 1000) comes before a-0 (now - 60000). The keys are
  // camelCase and the JSON has no spaces.
  EXPECT_EQ(call("pending_recordings").json,
            "[{\"id\":\"b-1\",\"startedAtMs\":" + std::to_string(now - 1'000) +
                ",\"seconds\":2.5,\"finished\":true,\"systemAudio\":false},"
                "{\"id\":\"a-0\",\"startedAtMs\":" + std::to_string(now - 60'000) +
                ",\"seconds\":2.5,\"finished\":true,\"systemAudio\":false}]");
  // The expired recording is deleted from disk by the listing, not just left out of the list.
  EXPECT_FALSE(std::filesystem::exists(audio::mp3_path(recordings(), "d-3")));
}

}  // namespace
}  // namespace trelvik::testing
