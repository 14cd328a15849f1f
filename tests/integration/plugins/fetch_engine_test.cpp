/*
 * Runs FetchEngine against two loopback servers, one plain and one TLS, started once for the suite
 * with a certificate made by openssl. Each exchange has three steps: fetch registers a request and
 * returns an id, send hands the response head to a callback, and read_body hands over body chunks
 * until one is marked last. The fixture turns these callbacks into blocking calls, with a guard
 * that records a hang. Whether a request really went out is checked in the servers' logs, which
 * live for the whole suite, so each request carries its own case= tag.
 */
#include "shell/plugins/http/fetch_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <numeric>

#include "integration/plugins/local_server.h"

namespace trelvik::shell::plugins {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::TempDir;

// Builds a FetchRequest; with max_redirections set to 0 a redirect comes back as the response
// itself, as the manual case below shows.
FetchRequest req(std::string method, std::string url, HeaderList headers = {},
                 std::optional<Bytes> body = {}, int max_redirections = 20) {
  FetchRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.max_redirections = max_redirections;
  return r;
}

// Guards against a hang; nothing here measures speed.
constexpr auto kHangGuard = 20s;

// Static members hold the servers and certificate for the whole suite; engine_ is rebuilt for
// every test.
class FetchEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    cert_ = (dir_->path() / "cert.pem").string();
    key_ = (dir_->path() / "key.pem").string();
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key_ + " -out " +
                      cert_ + " -days 1 -subj /CN=www.trelvik.com -addext "
                      "subjectAltName=DNS:www.trelvik.com,DNS:trelvik.com,DNS:evil.test "
                      ">/dev/null 2>&1";
    // The command's output goes to /dev/null, so only its exit status tells whether the key and
    // certificate were written.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    plain_ = new LocalServer(dir_->path() / "plain.log");
    // Only the TLS server gets the certificate and key, which LocalServer passes on as extra
    // script arguments.
    tls_ = new LocalServer(dir_->path() / "tls.log", cert_, key_);
  }
  // Both servers are stopped before the folder holding their logs and the certificate is removed.
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
    delete dir_;
  }

  // Each test starts with a fresh engine; tests that call use() again replace it.
  void SetUp() override { use(loopback_transport()); }

  // Every connection goes to a loopback server: https ones to the TLS server, the rest to
  // the plain one. A request the scope refuses never connects, so it never shows in a log.
  static TransportSettings loopback_transport() {
    TransportSettings transport;
    std::string tls = "127.0.0.1:" + std::to_string(tls_->port());
    std::string plain = "127.0.0.1:" + std::to_string(plain_->port());
    // In libcurl's connect-to form an empty host or port matches any, so the first entry sends
    // every port-443 connection to the TLS server and the second catches all the rest; the
    // port-443 entry must come first.
    transport.connect_to = {":443:" + tls, "::" + plain};
    // Trusting the test certificate is what lets https succeed; the transport-failure test clears
    // this to get a certificate error.
    transport.ca_file = cert_;
    return transport;
  }

  // The scope admits two https hosts and one plain local origin; if parsing fails, ASSERT_TRUE
  // returns and engine_ stays as it was.
  void use(TransportSettings transport) {
    auto scope = HttpScope::from_patterns(
        {"https://www.trelvik.com/*", "https://trelvik.com/*", "http://localhost:3000/*"});
    ASSERT_TRUE(scope);
    engine_ = std::make_unique<FetchEngine>(std::move(*scope), std::move(transport));
  }

  std::expected<FetchResponse, std::string> send(std::uint64_t id) {
    std::promise<std::expected<FetchResponse, std::string>> answer;
    auto future = answer.get_future();
    // The callback fills the promise, which this thread then waits on.
    engine_->send(id, [&](auto result) { answer.set_value(std::move(result)); });
    if (future.wait_for(kHangGuard) != std::future_status::ready) ADD_FAILURE() << "send hangs";
    return future.get();
  }

  std::expected<BodyChunk, std::string> read(std::uint64_t id) {
    std::promise<std::expected<BodyChunk, std::string>> answer;
    auto future = answer.get_future();
    engine_->read_body(id, [&](auto result) { answer.set_value(std::move(result)); });
    if (future.wait_for(kHangGuard) != std::future_status::ready) ADD_FAILURE() << "read hangs";
    return future.get();
  }

  // Gathers chunks until one is marked last; the first error ends the loop and the bytes gathered
  // so far are dropped.
  std::expected<Bytes, std::string> read_all(std::uint64_t id) {
    Bytes all;
    while (true) {
      auto chunk = read(id);
      if (!chunk) return std::unexpected(chunk.error());
      all.insert(all.end(), chunk->data.begin(), chunk->data.end());
      if (chunk->last) return all;
    }
  }

  struct Fetched {
    FetchResponse head;
    Bytes body;
  };
  // Runs fetch, send and the full body read in order and returns the first error as it is, so a
  // caller tells stages apart only by the message.
  std::expected<Fetched, std::string> fetch(FetchRequest request) {
    auto id = engine_->fetch(std::move(request));
    if (!id) return std::unexpected(id.error());
    auto head = send(*id);
    if (!head) return std::unexpected(head.error());
    auto body = read_all(*id);
    if (!body) return std::unexpected(body.error());
    return Fetched{*head, *body};
  }

  // Header names are compared without case and the first match wins; an absent header and an empty
  // one both give "".
  static std::string header(const FetchResponse& head, std::string_view name) {
    for (const auto& [n, v] : head.headers)
      if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0) return v;
    return {};
  }

  // Both logs together include every earlier test's requests, which is why checks look for a
  // unique tag.
  static std::string logs() { return plain_->log() + tls_->log(); }

  static TempDir* dir_;
  static LocalServer* plain_;
  static LocalServer* tls_;
  static std::string cert_, key_;
  std::unique_ptr<FetchEngine> engine_;
};

TempDir* FetchEngineTest::dir_ = nullptr;
LocalServer* FetchEngineTest::plain_ = nullptr;
LocalServer* FetchEngineTest::tls_ = nullptr;
std::string FetchEngineTest::cert_;
std::string FetchEngineTest::key_;

TEST_F(FetchEngineTest, SendsOnlyWhatTheScopeAdmits) {
  struct Case {
    std::string url;
    bool sent;
  };
  const Case cases[] = {
      {"https://www.trelvik.com/echo?case=www", true},
      {"https://trelvik.com/echo?case=bare", true},
      {"https://www.trelvik.com/api/deep/path/echo?case=any-path", true},
      {"http://localhost:3000/echo?case=local", true},
      {"https://WWW.TRELVIK.COM/echo?case=upper", true},
      {"https://www.trelvik.com:443/echo?case=port443", true},
      {"http://localhost:1420/echo?case=devserver", false},
      {"https://trelvik.supabase.co/echo?case=backend", false},
      {"http://www.trelvik.com/echo?case=http-maker", false},
      {"https://www.trelvik.com.evil.test/echo?case=suffix", false},
      {"https://www.trelvik.com@evil.test/echo?case=userinfo1", false},
      {"https://evil.test@www.trelvik.com/echo?case=userinfo2", false},
      {"https://www.trelvik.com:8443/echo?case=port8443", false},
      {"https://www.tr\u0435lvik.com/echo?case=idn", false},
      {"https://www.xn--trlvik-4of.com/echo?case=punycode", false},
      {"https://[::1]/echo?case=ipv6", false},
      {"https://evil.test\\@www.trelvik.com/echo?case=backslash", false},
      {"https://www%2etrelvik.com/echo?case=encoded", true},
  };
  for (const auto& c : cases) {
    auto result = fetch(req("GET", c.url));
    // The tag runs from "case=" to the end of the URL, e.g. "case=www".
    auto tag = c.url.substr(c.url.find("case="));
    EXPECT_EQ(result.has_value(), c.sent) << c.url << " " << (result ? "" : result.error());
    // The space after the tag keeps one tag from matching a longer one that begins with it; a log
    // line holds the tag, a space and the host.
    EXPECT_EQ(logs().find(tag + " ") != std::string::npos, c.sent) << c.url;
    if (result) {
      EXPECT_EQ(result->head.status, 200) << c.url;
    }
  }
  // The encoded name went out decoded: to the allowed host, under its own name.
  EXPECT_NE(logs().find("case=encoded www.trelvik.com\n"), std::string::npos) << logs();
}

TEST_F(FetchEngineTest, BodiesAndHeadersPassByteForByte) {
  // 768 bytes cover every byte value three times, zeros included, so any text handling or
  // truncation shows up in the echo.
  Bytes body(256 * 3);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
  // The doubled space and the tab check that header values are sent without folding whitespace.
  auto echoed = fetch(req("POST", "http://localhost:3000/echo", {{"X-Custom", "a  b\tc"}, {"Authorization", "Bearer t0k"}}, body));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->body, body);
  EXPECT_EQ(header(echoed->head, "X-Request-Method"), "POST");
  // The server reports the headers it received as a JSON array of [name, value] pairs.
  auto seen = nlohmann::json::parse(header(echoed->head, "X-Request-Headers"));
  bool custom = false, content_type = false, expect = false;
  for (const auto& h : seen) {
    if (h[0] == "X-Custom") custom = h[1] == "a  b\tc";
    if (h[0] == "Content-Type") content_type = true;
    if (h[0] == "Expect") expect = true;
  }
  EXPECT_TRUE(custom);
  // The engine may not add a Content-Type or an Expect header of its own when a body is sent.
  EXPECT_FALSE(content_type) << "no content type the page did not set";
  EXPECT_FALSE(expect);

  // n=4 gives 1024 bytes, where byte i is i % 256.
  auto bytes = fetch(req("GET", "https://www.trelvik.com/bytes?n=4"));
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_EQ(bytes->body.size(), 1024u);
  for (std::size_t i = 0; i < bytes->body.size(); ++i) ASSERT_EQ(bytes->body[i], i % 256);
  // The reason phrase reaches the response unchanged, along with both X-Multi lines and the inner
  // spaces of X-Spaced.
  EXPECT_EQ(bytes->head.status_text, "Fine Thanks");
  int multi = 0;
  for (const auto& [n, v] : bytes->head.headers)
    if (n == "X-Multi") ++multi;
  EXPECT_EQ(multi, 2) << "repeated headers stay separate";
  EXPECT_EQ(header(bytes->head, "X-Spaced"), "v  with  spaces");
}

// Each case is refused by fetch itself, before any connection: a CR LF inside a header value, a
// method with spaces or line breaks or no text at all, and headers that set the host or the
// framing.
TEST_F(FetchEngineTest, RefusesMethodsAndHeadersThatWouldSplitOrSteerTheRequest) {
  struct Case {
    std::string method;
    HeaderList headers;
    std::string error;
  };
  // Header names are matched without case, and the message repeats the name as the page wrote it.
  const Case cases[] = {
      {"GET", {{"X-A", "1\r\nX-Injected: yes"}}, "La cabecera no es válida: X-A"},
      {"GET / HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET", {}, "El método de la solicitud no es válido."},
      {"GET /", {}, "El método de la solicitud no es válido."},
      {"", {}, "El método de la solicitud no es válido."},
      {"POST", {{"Host", "evil.test"}}, "La cabecera no está permitida: Host"},
      {"POST", {{"content-length", "0"}}, "La cabecera no está permitida: content-length"},
      {"POST", {{"Transfer-Encoding", "chunked"}}, "La cabecera no está permitida: Transfer-Encoding"},
      {"POST", {{"CONNECTION", "keep-alive"}}, "La cabecera no está permitida: CONNECTION"},
  };
  for (const auto& c : cases) {
    auto result = engine_->fetch(req(c.method, "http://localhost:3000/echo?case=refused", c.headers));
    ASSERT_FALSE(result) << c.method;
    EXPECT_EQ(result.error(), c.error);
  }
  // One tag serves all cases, so its absence from both logs covers every refusal.
  EXPECT_EQ(logs().find("case=refused"), std::string::npos) << "a refused request never connects";
}

TEST_F(FetchEngineTest, FollowsRedirectsOnlyInsideTheScope) {
  // The %3F keeps ?case=evil inside the to parameter; since evil.test is in the certificate, only
  // the scope check can have stopped the follow.
  auto outside = fetch(req("GET", "http://localhost:3000/redirect?to=https://evil.test/echo%3Fcase=evil"));
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("no permitida"), std::string::npos) << outside.error();
  EXPECT_EQ(logs().find(" evil.test\n"), std::string::npos) << "the redirect was not followed";

  auto inside = fetch(req("POST", "http://localhost:3000/redirect?status=303&to=https://www.trelvik.com/echo", {{"Authorization", "Bearer secret"}}, Bytes{'x'}));
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(inside->head.url, "https://www.trelvik.com/echo");
  EXPECT_EQ(header(inside->head, "X-Request-Method"), "GET");
  EXPECT_EQ(header(inside->head, "X-Request-Headers").find("secret"), std::string::npos)
      << "credentials do not travel to another origin";

  // With no redirects allowed, the 302 and its Location come back even though the target lies
  // outside the scope.
  auto manual = fetch(req("GET", "http://localhost:3000/redirect?to=https://evil.test/", {}, {}, 0));
  ASSERT_TRUE(manual) << manual.error();
  EXPECT_EQ(manual->head.status, 302);
  EXPECT_EQ(header(manual->head, "Location"), "https://evil.test/");
}

TEST_F(FetchEngineTest, CancelEndsAWaitingSendAndAWaitingRead) {
  auto hanging = engine_->fetch(req("GET", "http://localhost:3000/hang"));
  ASSERT_TRUE(hanging);
  std::promise<std::expected<FetchResponse, std::string>> answer;
  auto future = answer.get_future();
  engine_->send(*hanging, [&](auto result) { answer.set_value(std::move(result)); });
  // The pause lets the request reach the server, so the cancel ends a send that is waiting on an
  // answer.
  std::this_thread::sleep_for(100ms);
  engine_->cancel(*hanging);
  ASSERT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
  auto head = future.get();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "La solicitud se canceló.");

  auto stalled = engine_->fetch(req("GET", "http://localhost:3000/stall"));
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(send(*stalled));
  Bytes first;
  std::promise<std::expected<BodyChunk, std::string>> pending;
  auto pending_future = pending.get_future();
  // Read what came, then leave one read waiting on the stalled body.
  while (first.size() < 1000) {
    auto chunk = read(*stalled);
    ASSERT_TRUE(chunk);
    first.insert(first.end(), chunk->data.begin(), chunk->data.end());
  }
  engine_->read_body(*stalled, [&](auto result) { pending.set_value(std::move(result)); });
  engine_->cancel(*stalled);
  ASSERT_EQ(pending_future.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_FALSE(pending_future.get());
  // Both cancelled requests are forgotten.
  EXPECT_EQ(engine_->live_requests(), 0u);
}

TEST_F(FetchEngineTest, LargeBodyArrivesWholeThroughTheReadBuffer) {
  // 20 MiB is 20971520 bytes.
  const std::size_t size = 20 * 1024 * 1024;  // past the pause threshold
  auto big = fetch(req("GET", "http://localhost:3000/big?size=" + std::to_string(size)));
  ASSERT_TRUE(big) << big.error();
  ASSERT_EQ(big->body.size(), size);
  // Byte i is i % 251, sampled every 4099 bytes; a period of 251 does not line up with
  // power-of-two buffer sizes, so a chunk placed at the wrong offset changes the sampled values.
  for (std::size_t i = 0; i < size; i += 4099) ASSERT_EQ(big->body[i], i % 251) << i;
  EXPECT_EQ(engine_->live_requests(), 0u) << "a fully read request is forgotten";
}

// Waits, within the hang guard, until the engine holds `count` requests.
bool holds_within_guard(FetchEngine& engine, std::size_t count) {
  // Polls every 10 ms and gives up once the hang guard has passed.
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (engine.live_requests() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(FetchEngineTest, AResponseThePageNeverReadsIsReleased) {
  // A short limit of the test's own; the engine's own is a minute.
  auto scope = HttpScope::from_patterns({"http://localhost:3000/*"});
  ASSERT_TRUE(scope);
  TransportSettings transport;
  // Only the catch-all mapping is set: this engine never uses https.
  transport.connect_to = {"::127.0.0.1:" + std::to_string(plain_->port())};
  // The third argument is the idle limit after which unattended requests are released.
  FetchEngine engine(std::move(*scope), std::move(transport), 300ms);
  std::promise<void> sent;
  // Past the read buffer: the worker waits, paused, for a reader that never comes.
  auto unread = engine.fetch(req("GET", "http://localhost:3000/big?size=" + std::to_string(20 << 20)));
  ASSERT_TRUE(unread);
  engine.send(*unread, [&](auto head) {
    EXPECT_TRUE(head);
    sent.set_value();
  });
  ASSERT_EQ(sent.get_future().wait_for(kHangGuard), std::future_status::ready);
  // This one is fetched but never sent; it too must be released, so the count has to reach 0.
  auto never_sent = engine.fetch(req("GET", "http://localhost:3000/echo"));
  ASSERT_TRUE(never_sent);
  EXPECT_TRUE(holds_within_guard(engine, 0)) << "unattended requests are released";
  std::promise<std::expected<BodyChunk, std::string>> late;
  engine.read_body(*unread, [&](auto chunk) { late.set_value(std::move(chunk)); });
  auto answer = late.get_future().get();
  ASSERT_FALSE(answer);
  // A released id answers reads with the same error as an id that never existed.
  EXPECT_EQ(answer.error(), "La solicitud ya no existe.");

  // A read the page is waiting on is attention, however long the body stalls.
  auto stalled = engine.fetch(req("GET", "http://localhost:3000/stall"));
  ASSERT_TRUE(stalled);
  std::promise<void> head;
  engine.send(*stalled, [&](auto) { head.set_value(); });
  ASSERT_EQ(head.get_future().wait_for(kHangGuard), std::future_status::ready);
  std::size_t got = 0;
  std::promise<std::expected<BodyChunk, std::string>> waiting;
  while (got < 1000) {
    std::promise<std::expected<BodyChunk, std::string>> piece;
    engine.read_body(*stalled, [&](auto chunk) { piece.set_value(std::move(chunk)); });
    auto chunk = piece.get_future().get();
    ASSERT_TRUE(chunk) << chunk.error();
    got += chunk->data.size();
  }
  engine.read_body(*stalled, [&](auto chunk) { waiting.set_value(std::move(chunk)); });
  // Absence can only be shown by waiting: three times the limit.
  std::this_thread::sleep_for(900ms);
  // The stalled request outlives three idle limits because a read is waiting on it.
  EXPECT_EQ(engine.live_requests(), 1u);
  engine.cancel(*stalled);
  EXPECT_FALSE(waiting.get_future().get());
}

TEST_F(FetchEngineTest, AnExceptionFromAnAnswerEndsOnlyItsRequest) {
  // The head is answered from inside libcurl's header callback: the exception must stop there.
  auto id = engine_->fetch(req("GET", "http://localhost:3000/stall"));
  ASSERT_TRUE(id);
  std::promise<void> thrown;
  // The promise is filled before the throw, so the wait below cannot miss it.
  engine_->send(*id, [&](auto) {
    thrown.set_value();
    throw std::runtime_error("the reply could not be built");
  });
  ASSERT_EQ(thrown.get_future().wait_for(kHangGuard), std::future_status::ready);
  // The thrown exception ends this request, and its next read reports an internal failure.
  auto body = read(*id);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "No pudimos completar la solicitud: fallo interno.");
  // A fresh request on the same engine still succeeds.
  EXPECT_TRUE(fetch(req("GET", "https://www.trelvik.com/echo")).has_value()) << "the engine goes on";
}

// The page shows these sentences as they come: the cause is in Spanish, libcurl's own text
// (host, port, milliseconds) is left to the log.
TEST_F(FetchEngineTest, TransportFailuresEndInASpanishCause) {
  TransportSettings nobody_listens = loopback_transport();
  // Nothing listens on loopback port 1, so the connection is refused.
  nobody_listens.connect_to = {"::127.0.0.1:1"};
  TransportSettings untrusted = loopback_transport();
  untrusted.ca_file.clear();  // the system's authorities do not know the test certificate
  struct Case {
    const char* what;
    TransportSettings transport;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"nothing listens", nobody_listens, "http://localhost:3000/echo",
       "No pudimos completar la solicitud: no se pudo conectar con el servidor"},
      {"untrusted certificate", untrusted, "https://www.trelvik.com/echo",
       "No pudimos completar la solicitud: el certificado del servidor no es válido"},
      {"closed without an answer", loopback_transport(), "http://localhost:3000/close",
       "No pudimos completar la solicitud: el servidor cerró la conexión sin responder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // use() replaces engine_, so each case runs on its own transport.
    use(c.transport);
    auto fetched = fetch(req("GET", c.url));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), c.error);
  }
}

TEST_F(FetchEngineTest, RequestsEndWithTheirPage) {
  // The second argument names the page that owns the request.
  auto waiting = engine_->fetch(req("GET", "http://localhost:3000/hang"), "main");
  auto unsent = engine_->fetch(req("GET", "http://localhost:3000/echo"), "main");
  auto other = engine_->fetch(req("GET", "http://localhost:3000/echo"), "other");
  ASSERT_TRUE(waiting && unsent && other);
  std::promise<std::expected<FetchResponse, std::string>> answer;
  engine_->send(*waiting, [&](auto head) { answer.set_value(std::move(head)); });
  // Releasing "main" ends the send waiting on /hang with the cancel error and also drops the
  // unsent request, leaving only "other".
  engine_->release_owner("main");
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
  auto head = future.get();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "La solicitud se canceló.");
  EXPECT_EQ(engine_->live_requests(), 1u) << "another page's request stays";
  // The other page's request still works; it is cancelled so the engine holds nothing afterwards.
  EXPECT_TRUE(send(*other));
  engine_->cancel(*other);
}

TEST_F(FetchEngineTest, UnknownIdsAndDoubleSendsAreErrors) {
  // No request with this id was fetched on this engine.
  auto missing = send(9999);
  ASSERT_FALSE(missing);
  auto id = engine_->fetch(req("GET", "http://localhost:3000/echo"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(send(*id));
  // A second send on an id that was already sent fails.
  EXPECT_FALSE(send(*id));
  engine_->cancel(*id);
}

}  // namespace
}  // namespace trelvik::shell::plugins
