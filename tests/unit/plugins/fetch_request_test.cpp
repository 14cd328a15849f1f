/*
 * Tests fetch_request_from, which turns the page's JSON arguments for the fetch command into a
 * request: method, url, headers, body bytes, connect timeout and redirect limit. The helper with
 * builds a valid clientConfig and replaces or removes one member, so each table case changes a
 * single thing. The table checks the exact error text for each malformed member and that valid
 * variants pass. The body limit is an argument, so the tests can use four bytes.
 */
#include "shell/plugins/http/fetch_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trelvik::shell::plugins {
namespace {

using Json = nlohmann::json;

// Numbers are unsigned as in the page's parsed JSON. `fetch`'s arguments with one member of clientConfig replaced (null removes it).
Json with(const char* key, Json value) {
  // The base config is valid on its own: a POST with one header pair and a two-byte body, within
  // the four-byte limit the table uses.
  Json config = {{"method", "POST"}, {"url", "https://www.trelvik.com/api/me"},
                 {"headers", Json::array({Json::array({"Content-Type", "application/json"})})},
                 {"data", Json::array({123u, 125u})}};
  // Only the discarded value from removed() erases the member; any other value, null included,
  // replaces it.
  if (value.is_discarded()) config.erase(key);
  else config[key] = std::move(value);
  return {{"clientConfig", config}};
}

// Serves only as the removal marker that with checks for.
Json removed() { return Json(Json::value_t::discarded); }

// One header in the shape the parser takes: an array of [name, value] arrays.
Json header(std::string name, std::string value) {
  return Json::array({Json::array({std::move(name), std::move(value)})});
}

TEST(FetchRequestFrom, EveryMalformedArgumentIsAnErrorReply) {
  struct Case {
    const char* what;
    Json args;
    const char* error;  // nullptr: accepted
  };
  // Methods must be non-empty strings of HTTP token characters; unknown ones like PROPFIND pass,
  // and absent or null means GET. Header names must be tokens, values must be free of CR and LF,
  // and Host, Content-Length, Transfer-Encoding and Connection are refused in any case, while
  // Hostname passes. Body bytes must be integers from 0 to 255. Timeouts and redirection counts
  // must be non-negative numbers, and redirections must fit an int.
  const Case cases[] = {
      {"well formed", with("method", "POST"), nullptr},
      {"no method means GET", with("method", removed()), nullptr},
      {"null method means GET", with("method", nullptr), nullptr},
      {"extension method", with("method", "PROPFIND"), nullptr},
      {"method as number", with("method", 5), "El método de la solicitud no es válido."},
      {"method as array", with("method", Json::array({"GET"})), "El método de la solicitud no es válido."},
      {"method as object", with("method", Json::object()), "El método de la solicitud no es válido."},
      {"method as boolean", with("method", true), "El método de la solicitud no es válido."},
      {"empty method", with("method", ""), "El método de la solicitud no es válido."},
      {"method with a space", with("method", "GET /evil HTTP/1.1"), "El método de la solicitud no es válido."},
      {"method with CR LF", with("method", "GET\r\nX-Injected: 1"), "El método de la solicitud no es válido."},
      {"method with LF", with("method", "GET\n"), "El método de la solicitud no es válido."},
      {"method with NUL", with("method", std::string("GET\0X", 5)), "El método de la solicitud no es válido."},
      {"method with a separator", with("method", "GE(T)"), "El método de la solicitud no es válido."},
      {"method with a non-ASCII letter", with("method", "G\u00c9T"), "El método de la solicitud no es válido."},
      {"no url", with("url", removed()), "command fetch needs the text `url`"},
      {"url as number", with("url", 7), "command fetch needs the text `url`"},
      {"headers as object", with("headers", {{"Accept", "*/*"}}), "las cabeceras no son válidas"},
      {"headers as text", with("headers", "Accept: */*"), "las cabeceras no son válidas"},
      {"headers as number", with("headers", 1), "las cabeceras no son válidas"},
      {"header value as number", with("headers", Json::array({Json::array({"X-N", 1})})), "las cabeceras no son válidas"},
      {"header value as null", with("headers", Json::array({Json::array({"X-N", nullptr})})), "las cabeceras no son válidas"},
      {"header name as number", with("headers", Json::array({Json::array({1, "v"})})), "las cabeceras no son válidas"},
      {"header with one member", with("headers", Json::array({Json::array({"X-N"})})), "las cabeceras no son válidas"},
      {"header as text", with("headers", Json::array({"X-N: v"})), "las cabeceras no son válidas"},
      {"null headers", with("headers", nullptr), nullptr},
      {"header name with a space", with("headers", header("X N", "v")), "La cabecera no es válida: X N"},
      {"empty header name", with("headers", header("", "v")), "La cabecera no es válida: "},
      {"header value with CR LF", with("headers", header("X-A", "1\r\nX-B: 2")), "La cabecera no es válida: X-A"},
      {"Host", with("headers", header("Host", "evil.test")), "La cabecera no está permitida: Host"},
      {"host in lower case", with("headers", header("host", "evil.test")), "La cabecera no está permitida: host"},
      {"Content-Length", with("headers", header("Content-Length", "0")), "La cabecera no está permitida: Content-Length"},
      {"Transfer-Encoding", with("headers", header("TRANSFER-ENCODING", "chunked")), "La cabecera no está permitida: TRANSFER-ENCODING"},
      {"Connection", with("headers", header("Connection", "close")), "La cabecera no está permitida: Connection"},
      {"a name that only starts like one", with("headers", header("Hostname", "x")), nullptr},
      {"body as text", with("data", "{}"), "el cuerpo de la solicitud no es válido"},
      {"body as object", with("data", {{"a", 1}}), "el cuerpo de la solicitud no es válido"},
      {"body as number", with("data", 3), "el cuerpo de la solicitud no es válido"},
      {"body byte over 255", with("data", Json::array({256u})), "el cuerpo de la solicitud no es válido"},
      {"negative body byte", with("data", Json::array({-1})), "el cuerpo de la solicitud no es válido"},
      {"fractional body byte", with("data", Json::array({1.5})), "el cuerpo de la solicitud no es válido"},
      {"body byte as text", with("data", Json::array({"1"})), "el cuerpo de la solicitud no es válido"},
      {"empty body", with("data", Json::array()), nullptr},
      {"body at the cap", with("data", Json::array({1u, 2u, 3u, 4u})), nullptr},
      {"connect timeout as text", with("connectTimeout", "5"), "el tiempo de espera de la conexión no es válido"},
      {"negative connect timeout", with("connectTimeout", -5), "el tiempo de espera de la conexión no es válido"},
      {"redirections as text", with("maxRedirections", "3"), "el número de redirecciones no es válido"},
      {"redirections past int", with("maxRedirections", 1ull << 40), "el número de redirecciones no es válido"},
      {"client config as array", Json{{"clientConfig", Json::array()}}, "command fetch needs `clientConfig`"},
      {"no client config", Json::object(), "command fetch needs `clientConfig`"},
  };
  for (const auto& c : cases) {
    // A body limit of four bytes stands for the real one.
    auto request = fetch_request_from(c.args, 4);
    if (c.error) {
      ASSERT_FALSE(request) << c.what;
      EXPECT_EQ(request.error(), c.error) << c.what;
    } else {
      // On an unexpected refusal the error text is printed alongside the case name.
      EXPECT_TRUE(request) << c.what << ": " << request.error();
    }
  }
}

TEST(FetchRequestFrom, BodyOverTheCapIsRefusedBeforeItIsCopied) {
  // Five bytes against a limit of four are refused. The message states the limit in whole MiB, so
  // four bytes shows as 0 and kFetchBodyLimit as 16.
  auto request = fetch_request_from(with("data", Json::array({1u, 2u, 3u, 4u, 5u})), 4);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "El cuerpo de la solicitud supera el límite de 0 MiB.");
  Json big = Json::array();
  // Without a second argument the default limit, kFetchBodyLimit, applies; an array one element
  // longer is refused.
  big.get_ref<Json::array_t&>().resize(kFetchBodyLimit + 1, 0u);
  auto refused = fetch_request_from(with("data", std::move(big)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "El cuerpo de la solicitud supera el límite de 16 MiB.");
}

TEST(FetchRequestFrom, ReadsWhatThePageDescribes) {
  Json args = {{"clientConfig",
                {{"method", "patch"},
                 {"url", "https://www.trelvik.com/api/x"},
                 {"headers", Json::array({Json::array({"X-Empty", ""}), Json::array({"X-A", "a  b"})})},
                 {"data", Json::array({0u, 255u})},
                 {"connectTimeout", 2500u},
                 {"maxRedirections", 0u}}}};
  auto request = fetch_request_from(args);
  ASSERT_TRUE(request) << request.error();
  // The method is upper-cased, from "patch" to "PATCH", while header values keep their inner
  // spaces and an empty value is allowed.
  EXPECT_EQ(request->method, "PATCH");
  EXPECT_EQ(request->url, "https://www.trelvik.com/api/x");
  EXPECT_EQ(request->headers, (HeaderList{{"X-Empty", ""}, {"X-A", "a  b"}}));
  EXPECT_EQ(request->body, (Bytes{0, 255}));
  // The timeout is kept in milliseconds as given, and a redirection limit of 0 is a valid value,
  // not a default.
  EXPECT_EQ(request->connect_timeout_ms, 2500);
  EXPECT_EQ(request->max_redirections, 0);

  // With only a url, the request is a GET with no body and no connect timeout, and it allows 20
  // redirections.
  auto bare = fetch_request_from(Json{{"clientConfig", {{"url", "https://trelvik.com/"}}}});
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->method, "GET");
  EXPECT_FALSE(bare->body);
  EXPECT_FALSE(bare->connect_timeout_ms);
  EXPECT_EQ(bare->max_redirections, 20);
}

}  // namespace
}  // namespace trelvik::shell::plugins
