/*
 * Exercises lib::CommandRouter as the page's IPC calls reach it. It covers which names it takes,
 * how it reports argument errors, the recording commands end to end, device and window lists, a
 * recorder whose microphone start throws, concurrent callers, and calls after shutdown. Most tests
 * go through CommandFixture::call, which routes one call and blocks on its reply; tests about the
 * answering thread, shutdown and the handler build CommandCall values themselves. route returns
 * false for a name it does not handle and leaves that call with the caller. Errors come back as
 * JSON strings that error_text decodes.
 */
#include "lib/command_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "unit/commands/command_fixture.h"

namespace trelvik::testing {
namespace {

using ::testing::IsEmpty;

using CommandRouterTest = CommandFixture;

// Each name differs from a real command only by case, whitespace, a missing or extra character, or
// a prefix. Names that look like shell plugins and bare words are refused as well.
TEST_F(CommandRouterTest, OnlyExactNamesAreHandled) {
  for (std::string name : {"Is_recording", "IS_RECORDING", "is_recording ", " is_recording",
                           "is_recordin", "is_recordingx", "start_recording\n", "",
                           "system_audio_backend ", "System_audio_backend", "plugin:dialog|save",
                           "stop"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    lib::CommandCall call{name, std::string("{}"), "main",
                          [&answered](lib::CommandReply) { answered = true; }};
    // route takes the call as an rvalue but, when refusing, must not move from it; the checks
    // below read the same object.
    EXPECT_FALSE(router->route(std::move(call)));
    EXPECT_FALSE(lib::is_known_command(name));
    // The call is left to the shell as it came: it can still answer it.
    ASSERT_TRUE(call.respond);
    EXPECT_EQ(call.name, name);
    call.respond(lib::CommandReply::json("null"));
    EXPECT_TRUE(answered);
  }
}

// The payloads include a non-object, text that is not JSON, and raw bytes. The backend name is
// answered whatever the payload holds.
TEST_F(CommandRouterTest, SystemAudioBackendIsAnsweredOnTheCallingThread) {
  for (const lib::CommandPayload& payload :
       {lib::CommandPayload(std::string("{}")), lib::CommandPayload(std::string("[1,2]")),
        lib::CommandPayload(std::string("not json")), lib::CommandPayload(lib::Bytes{1, 2, 3})}) {
    std::optional<lib::CommandReply> reply;
    std::thread::id answered_on;
    lib::CommandCall call{"system_audio_backend", payload, "main", [&](lib::CommandReply r) {
                            reply = std::move(r);
                            answered_on = std::this_thread::get_id();
                          }};
    ASSERT_TRUE(router->route(std::move(call)));
    ASSERT_TRUE(reply.has_value());  // answered before route returned
    // The reply must be produced synchronously, not queued to a worker.
    EXPECT_EQ(answered_on, std::this_thread::get_id());
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(std::get<std::string>(reply->body), "\"wasapi\"");  // the simulated host's name
  }
}

// A host that is only a name, like the PulseAudio layer's.
class NamedHost : public platform::audio::Host {
 public:
  // Only the name matters to the backend command. The empty defaults and the failing listing must
  // not change its answer.
  std::string_view name() const override { return "pulse"; }
  platform::audio::DevicePtr default_input_device() const override { return nullptr; }
  platform::audio::DevicePtr default_output_device() const override { return nullptr; }
  std::expected<std::vector<platform::audio::DevicePtr>, std::string> input_devices()
      const override {
    return std::unexpected(std::string("Connection refused"));
  }
  std::uint64_t default_device_changes() const override { return 0; }
};

TEST(CommandRouterBackend, NamesTheCaptureLayerInUse) {
  lib::CommandContext context;
  context.app = std::make_shared<FakeAppHandle>();
  context.recorder = std::make_shared<audio::AudioState>();
  context.audio_host = std::make_shared<NamedHost>();
  // Only app, recorder and audio_host are set in this context, which is enough for
  // system_audio_backend.
  lib::CommandRouter router(std::move(context), 1);
  std::string body;
  ASSERT_TRUE(router.route({"system_audio_backend", std::string("{}"), "main",
                            [&](lib::CommandReply r) { body = std::get<std::string>(r.body); }}));
  EXPECT_EQ(body, "\"pulse\"");
}

// One call that must be refused, with the exact error text it must give.
struct ArgumentCase {
  std::string command;
  lib::CommandPayload payload;
  std::string error;
};

// Errors take the form "invalid args `key` for command `name`: reason", naming the first key that
// fails. With only trimSilence present, the missing includeSystemAudio is reported, not the bad
// trimSilence type. So includeSystemAudio is checked first. A bytes payload and an array payload
// are both reported against the first required key.
TEST_F(CommandRouterTest, ArgumentErrorsNameTheKeyAndRunNothing) {
  const std::vector<ArgumentCase> cases = {
      {"start_recording", std::string(R"({"includeSystemAudio":"true","trimSilence":false})"),
       "invalid args `includeSystemAudio` for command `start_recording`: invalid type: string "
       "\"true\", expected a boolean"},
      {"start_recording", std::string(R"({"includeSystemAudio":1,"trimSilence":false})"),
       "invalid args `includeSystemAudio` for command `start_recording`: invalid type: integer "
       "`1`, expected a boolean"},
      {"start_recording", std::string(R"({"includeSystemAudio":true})"),
       "invalid args `trimSilence` for command `start_recording`: command start_recording "
       "missing required key trimSilence"},
      {"start_recording", std::string(R"({"trimSilence":"yes"})"),
       "invalid args `includeSystemAudio` for command `start_recording`: command start_recording "
       "missing required key includeSystemAudio"},
      {"start_recording",
       std::string(R"({"includeSystemAudio":true,"microphone":5,"trimSilence":true})"),
       "invalid args `microphone` for command `start_recording`: invalid type: integer `5`, "
       "expected a string"},
      {"start_recording",
       std::string(R"({"includeSystemAudio":true,"applicationWindow":{"id":"1"},"trimSilence":true})"),
       "invalid args `applicationWindow` for command `start_recording`: invalid type: map, "
       "expected a string"},
      {"start_recording", lib::Bytes{'{', '}'},
       "invalid args `includeSystemAudio` for command `start_recording`: command start_recording "
       "expected a value for key includeSystemAudio but the IPC call used a bytes payload"},
      {"read_recording", std::string(R"({"id":5})"),
       "invalid args `id` for command `read_recording`: invalid type: integer `5`, expected a "
       "string"},
      {"read_recording", std::string(R"({"id":1.5})"),
       "invalid args `id` for command `read_recording`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"save_recording", std::string("{}"),
       "invalid args `id` for command `save_recording`: command save_recording missing required "
       "key id"},
      {"discard_recording", std::string(R"({"id":null})"),
       "invalid args `id` for command `discard_recording`: invalid type: null, expected a string"},
      {"discard_recording", std::string(R"(["1-0"])"),
       "invalid args `id` for command `discard_recording`: command discard_recording missing "
       "required key id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.error);
    auto answer = call(c.command, c.payload);
    EXPECT_EQ(answer.error_text(), c.error);
  }
  // After every refusal nothing is recording, no file was written and the save dialog was never
  // asked, so an argument error stops the command before it acts.
  EXPECT_EQ(call("is_recording").json, "false");
  EXPECT_THAT(files(), IsEmpty());
  EXPECT_TRUE(dialog->requests().empty());
}

TEST_F(CommandRouterTest, PayloadThatIsNotJsonIsAnArgumentError) {
  // A truncated JSON text is reported against the first key. Only the prefix is fixed, and the
  // parser's own reason follows it.
  auto answer = call("read_recording", std::string("{\"id\":"));
  EXPECT_THAT(answer.error_text(), ::testing::StartsWith("invalid args `id` for command `read_recording`: "));
}

// The payloads hold the required keys only, explicit nulls for the optional ones, and extra keys.
// The extras include an "id" of the wrong type that start_recording must ignore.
TEST_F(CommandRouterTest, AbsentOptionalKeysActAsNullAndExtraKeysAreIgnored) {
  for (std::string payload :
       {R"({"includeSystemAudio":false,"trimSilence":false})",
        R"({"includeSystemAudio":false,"microphone":null,"applicationWindow":null,"trimSilence":false})",
        R"({"trimSilence":false,"extra":[1,{"a":2}],"includeSystemAudio":false,"id":7})"}) {
    SCOPED_TRACE(payload);
    auto started = call("start_recording", payload);
    ASSERT_TRUE(started.ok) << started.json;
    auto reply = nlohmann::json::parse(started.json);
    EXPECT_EQ(reply["microphone"], "Micrófono USB");  // the default input device
    EXPECT_EQ(reply["systemAudio"], false);
    EXPECT_TRUE(reply["warning"].is_null());
    // Cancelling between rounds keeps the next start from meeting a recording that is already
    // running.
    EXPECT_EQ(call("cancel_recording").json, "null");
  }
  // is_recording takes no arguments and ignores unexpected keys.
  EXPECT_EQ(call("is_recording", std::string(R"({"unexpected":true})")).json, "false");
}

TEST_F(CommandRouterTest, RecordingThroughTheCommands) {
  // The microphone is chosen by device id, and the reply reports its display name.
  auto started = call("start_recording",
                      std::string(R"({"includeSystemAudio":true,"microphone":"wasapi:mic-usb","applicationWindow":null,"trimSilence":false})"));
  ASSERT_TRUE(started.ok) << started.json;
  const std::string id = nlohmann::json::parse(started.json)["id"];
  EXPECT_TRUE(audio::is_valid_recording_id(id)) << id;
  // The reply text is checked whole: compact, with the keys in the order id, systemAudio,
  // microphone, warning.
  EXPECT_EQ(started.json, R"({"id":")" + id +
                              R"(","systemAudio":true,"microphone":"Micrófono USB","warning":null})");

  EXPECT_EQ(call("is_recording").json, "true");
  // A second start while one runs is refused with a message and leaves the first recording
  // running.
  EXPECT_EQ(call("start_recording", std::string(R"({"includeSystemAudio":false,"trimSilence":false})"))
                .error_text(),
            "Ya hay una grabación en curso.");
  // The 800 ms of recording give enough audio for the seconds field to exceed 0.3.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.json;
  // ordered_json keeps the keys in the order of the text, so the expected order below can be
  // checked.
  const auto stop_reply = nlohmann::ordered_json::parse(stopped.json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : stop_reply.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "seconds", "bytes", "trimmedSeconds"));
  EXPECT_EQ(stopped.json.find(' '), std::string::npos);
  EXPECT_EQ(stop_reply["id"], id);
  // The reported bytes must equal the size of the MP3 on disk.
  EXPECT_EQ(stop_reply["bytes"].get<std::uint64_t>(),
            std::filesystem::file_size(audio::mp3_path(recordings(), id)));
  EXPECT_GT(stop_reply["seconds"].get<double>(), 0.3);
  // With trimSilence false, nothing is trimmed and trimmedSeconds is exactly 0.
  EXPECT_EQ(stop_reply["trimmedSeconds"], 0.0);
  EXPECT_EQ(call("is_recording").json, "false");
  EXPECT_EQ(call("stop_recording").error_text(), "No hay ninguna grabación en curso.");

  // The stopped recording stays listed as pending and finished, and its entry carries no bytes
  // field.
  auto pending = nlohmann::json::parse(call("pending_recordings").json);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["id"], id);
  EXPECT_EQ(pending[0]["finished"], true);
  EXPECT_FALSE(pending[0].contains("bytes"));
}

TEST_F(CommandRouterTest, CancelRemovesTheRunningRecording) {
  EXPECT_EQ(call("cancel_recording").json, "null");  // nothing runs: nothing to do
  auto started = call("start_recording", std::string(R"({"includeSystemAudio":true,"trimSilence":true})"));
  ASSERT_TRUE(started.ok) << started.json;
  // The recording runs for 400 ms first, so the cancel has audio and files to remove.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto cancelled = call("cancel_recording");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");
  // Cancel removes the files and the pending entry, as if the recording had never started.
  EXPECT_THAT(files(), IsEmpty());
  EXPECT_EQ(call("pending_recordings").json, "[]");
  EXPECT_EQ(call("is_recording").json, "false");
}

TEST_F(CommandRouterTest, CancelOfAnEmptyRecordingAnswersNull) {
  // With a silent microphone and no wait, the recording has written nothing by the time it is
  // cancelled.
  host->set_signal(microphone, platform::audio::simulated::silence());
  auto started = call("start_recording", std::string(R"({"includeSystemAudio":false,"trimSilence":false})"));
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(call("cancel_recording").json, "null");  // stopped at once: the MP3 is still empty
  EXPECT_THAT(files(), IsEmpty());
}

// The microphone starter throws instead of returning an error, which puts the recorder in the
// state reported below. Every later command answers from that state.
TEST(CommandRouterPoisoned, AnswersOfAPoisonedRecorder) {
  TempDir data;
  auto app = std::make_shared<FakeAppHandle>(data.path());
  lib::CommandContext context;
  context.app = app;
  context.recorder = std::make_shared<audio::AudioState>();
  context.audio_host = platform::audio::simulated::SimulatedHost::create();
  context.captures.microphone = [](audio::ChunkSender, audio::StopFlag,
                                   std::optional<std::string>, audio::NoticeEmitterPtr)
      -> std::expected<audio::MicrophoneStart, std::string> {
    throw std::logic_error("driver fault");
  };
  lib::CommandRouter router(std::move(context), 2);
  // Blocks on each reply. The promise lives in this call, and future.get returns only after the
  // reply is set.
  const auto ask = [&](std::string name, std::string payload) {
    std::promise<lib::CommandReply> replied;
    auto future = replied.get_future();
    EXPECT_TRUE(router.route({name, payload, "main", [&](lib::CommandReply r) {
                                replied.set_value(std::move(r));
                              }}));
    return future.get();
  };
  const std::string start = R"({"includeSystemAudio":false,"trimSilence":false})";

  // Another recording's files stay where they are whatever the cancel does.
  std::filesystem::create_directories(data.path() / "recordings");
  // A file belonging to a different recording id, which the cancels below must leave alone.
  write_text(data.path() / "recordings" / "1-0.mp3", "audio");
  // Both rounds give the same answers, so a cancel does not clear the state.
  for (int round = 0; round < 2; ++round) {
    auto started = ask("start_recording", start);
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(std::get<std::string>(started.body),
              "\"La grabación anterior quedó en mal estado. Reinicia la app.\"");
    EXPECT_EQ(std::get<std::string>(ask("stop_recording", "{}").body),
              "\"La grabación quedó en mal estado. Reinicia la app.\"");
    // is_recording stays false even though starts keep being attempted.
    EXPECT_EQ(std::get<std::string>(ask("is_recording", "{}").body), "false");
    auto cancelled = ask("cancel_recording", "{}");
    EXPECT_TRUE(cancelled.ok);
    EXPECT_EQ(std::get<std::string>(cancelled.body), "null");
  }
  // The other recording's file still holds its text after both cancels.
  EXPECT_EQ(read_text(data.path() / "recordings" / "1-0.mp3"), "audio");
}

TEST_F(CommandRouterTest, PrivacySettingsAreAlwaysRefused) {
  for (const lib::CommandPayload& payload :
       {lib::CommandPayload(std::string("{}")), lib::CommandPayload(std::string(R"({"x":1})")),
        lib::CommandPayload(lib::Bytes{0})}) {
    // Every payload, including raw bytes, gets the same refusal.
    auto answer = call("open_privacy_settings", payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"Solo sabemos abrir los ajustes de privacidad en macOS.\"");
    // The JSON text has the two quotes; the decoded message is 54 characters, so error_text strips
    // the quotes and nothing more.
    EXPECT_EQ(answer.error_text().size(), 54u);
  }
}

TEST_F(CommandRouterTest, DeviceAndWindowLists) {
  host->add_device({.name = "Micrófono USB",  // same name: listed once
                    .endpoint = "mic-usb-2",
                    .output = false,
                    .config = platform::audio::StreamConfig{1, 44100, platform::audio::SampleFormat::I16},
                    .signal = platform::audio::simulated::silence()});
  const auto headset = host->add_device({.name = "Auriculares",
                                         .endpoint = "headset",
                                         .output = false,
                                         .config = platform::audio::StreamConfig{
                                             1, 16000, platform::audio::SampleFormat::I16},
                                         .signal = platform::audio::simulated::silence()});
  host->set_default_input(headset);
  // The entry kept for the shared name is wasapi:mic-usb, not the mic-usb-2 added above. isDefault
  // follows set_default_input.
  EXPECT_EQ(call("input_devices").json,
            R"([{"id":"wasapi:headset","name":"Auriculares","isDefault":true},)"
            R"({"id":"wasapi:mic-usb","name":"Micrófono USB","isDefault":false}])");
  // A listing failure is reported with the host's reason appended.
  host->fail_listing("Servicio de audio detenido");
  EXPECT_EQ(call("input_devices").error_text(),
            "No pudimos leer los micrófonos del equipo: Servicio de audio detenido");

  // Window ids are the handles in lowercase hex without a prefix: 0x1a2b gives "1a2b" and 0x10
  // gives "10". They come out in a different order from the fixture's list.
  EXPECT_EQ(call("audio_windows").json,
            R"([{"id":"10","pid":4243,"title":"agenda"},{"id":"1a2b","pid":4242,"title":"Reunión"}])");
  windows->fail = true;
  // The listing error is replaced by a fixed message; the underlying reason "no display" is not
  // shown.
  EXPECT_EQ(call("audio_windows").error_text(), "No pudimos listar las ventanas abiertas.");
}

// Eight threads make 40 calls each, 320 in all, spread over seven commands. All carry the payload
// {"id":"abc-1"}.
TEST_F(CommandRouterTest, EveryCallIsAnsweredExactlyOnce) {
  constexpr int kCallers = 8;
  constexpr int kCallsEach = 40;
  std::atomic<int> answers = 0;
  std::atomic<int> duplicates = 0;
  std::vector<std::thread> callers;
  const std::vector<std::string> names = {"is_recording", "pending_recordings", "read_recording",
                                          "discard_recording", "open_privacy_settings",
                                          "cancel_recording", "system_audio_backend"};
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int i = 0; i < kCallsEach; ++i) {
        auto once = std::make_shared<std::atomic<bool>>(false);
        // Indexing by (c + i) % 7 gives each thread a different name at each step, so the commands
        // interleave across the threads.
        lib::CommandCall call{names[static_cast<std::size_t>(c + i) % names.size()],
                              std::string(R"({"id":"abc-1"})"), "main",
                              [&, once](lib::CommandReply) {
                                // Each call has its own flag, so a second answer to the same call
                                // counts as a duplicate.
                                if (once->exchange(true)) ++duplicates;
                                ++answers;
                              }};
        EXPECT_TRUE(router->route(std::move(call)));
      }
    });
  for (auto& t : callers) t.join();
  // Replies can arrive after route returns, so the test waits until all 320 answers are in.
  EXPECT_TRUE(eventually([&] { return answers.load() == kCallers * kCallsEach; }));
  EXPECT_EQ(duplicates.load(), 0);
}

TEST_F(CommandRouterTest, CallsAfterShutdownAreStillAnswered) {
  // After shutdown, route still takes the call and answers it at once with a failure instead of
  // dropping it.
  router->shutdown();
  std::optional<lib::CommandReply> reply;
  ASSERT_TRUE(router->route({"is_recording", std::string("{}"), "main",
                             [&](lib::CommandReply r) { reply = std::move(r); }}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
}

TEST_F(CommandRouterTest, HandlerKeepsTheRouterAlive) {
  // The handler behaves like route: it answers a known name and returns false for an unknown one.
  lib::CommandHandler handler = router->handler();
  std::promise<lib::CommandReply> replied;
  auto future = replied.get_future();
  EXPECT_TRUE(handler({"is_recording", std::string("{}"), "main",
                       [&](lib::CommandReply r) { replied.set_value(std::move(r)); }}));
  EXPECT_EQ(std::get<std::string>(future.get().body), "false");
  lib::CommandCall unknown{"nope", std::string("{}"), "main", [](lib::CommandReply) {}};
  EXPECT_FALSE(handler(std::move(unknown)));
}

}  // namespace
}  // namespace trelvik::testing
