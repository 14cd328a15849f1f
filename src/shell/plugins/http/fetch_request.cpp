/*
 * Turns the page's fetch arguments, given as JSON, into a checked FetchRequest. parse reads
 * clientConfig one member at a time through small readers, each of which returns either the value
 * or a refusal sentence, and then runs check_request. The engine also calls check_request on
 * requests it receives. is_http_token and is_transport_header hold the rules for methods and
 * header names. fetch_request_from is the entry point, and it turns any exception into a refusal.
 */
#include "shell/plugins/http/fetch_request.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace trelvik::shell::plugins {
namespace {

using Json = nlohmann::json;

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

// Accepts ASCII letters, digits and the listed symbols. The c < 0x80 test keeps isalnum from
// admitting high bytes under some locales.
bool is_token_char(unsigned char c) {
  // strchr also finds the terminating NUL, hence the first test.
  return c != 0 && c < 0x80 && (std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

std::expected<std::string, std::string> method_from(const Json& config) {
  auto method = config.find("method");
  // A missing or null method defaults to GET.
  if (method == config.end() || method->is_null()) return std::string("GET");
  if (!method->is_string() || !is_http_token(method->get_ref<const std::string&>()))
    return refused("El método de la solicitud no es válido.");
  // Upper-cased only after validation, so "post" becomes "POST". Token characters are ASCII, so
  // toupper only ever sees ASCII.
  std::string upper = method->get<std::string>();
  std::ranges::transform(upper, upper.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

std::expected<HeaderList, std::string> headers_from(const Json& config) {
  HeaderList headers;
  auto list = config.find("headers");
  if (list == config.end() || list->is_null()) return headers;
  if (!list->is_array()) return refused("las cabeceras no son válidas");
  for (const auto& pair : *list) {
    // Each header must be a two-string array, as in [["Accept","text/plain"]]. Order and
    // duplicates are kept, and names and values are checked later by check_request.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return refused("las cabeceras no son válidas");
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

std::expected<std::optional<Bytes>, std::string> body_from(const Json& config, std::size_t limit) {
  auto data = config.find("data");
  // No body at all is distinct from an empty array, which gives an empty body.
  if (data == config.end() || data->is_null()) return std::optional<Bytes>();
  if (!data->is_array()) return refused("el cuerpo de la solicitud no es válido");
  // Each element is one byte, so the element count is compared before anything is allocated. The
  // message rounds down to whole MiB, so a limit of 10485760 shows as 10.
  if (data->size() > limit)
    return refused("El cuerpo de la solicitud supera el límite de " +
                   std::to_string(limit / (1024 * 1024)) + " MiB.");
  Bytes body;
  body.reserve(data->size());
  for (const auto& b : *data) {
    // Each element must be an unsigned integer from 0 to 255. Negative and fractional numbers are
    // refused.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
      return refused("el cuerpo de la solicitud no es válido");
    body.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return std::optional<Bytes>(std::move(body));
}

// An optional whole number up to `max`; present with any other value it is refused.
std::expected<std::optional<std::uint64_t>, std::string> count_from(const Json& config,
                                                                    const char* key,
                                                                    std::uint64_t max,
                                                                    const char* refusal) {
  auto value = config.find(key);
  if (value == config.end() || value->is_null()) return std::optional<std::uint64_t>();
  // Negative numbers and fractions are refused. Because `max` is the target type's maximum, the
  // casts in parse cannot overflow.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max) return refused(refusal);
  return std::optional<std::uint64_t>(value->get<std::uint64_t>());
}

std::expected<FetchRequest, std::string> parse(const Json& args, std::size_t body_limit) {
  auto config = args.find("clientConfig");
  // The arguments must hold an object named clientConfig, or nothing else is read.
  if (config == args.end() || !config->is_object())
    return refused("command fetch needs `clientConfig`");
  FetchRequest request;
  auto method = method_from(*config);
  if (!method) return std::unexpected(method.error());
  request.method = std::move(*method);
  auto url = config->find("url");
  if (url == config->end() || !url->is_string())
    return refused("command fetch needs the text `url`");
  request.url = url->get<std::string>();
  auto headers = headers_from(*config);
  if (!headers) return std::unexpected(headers.error());
  request.headers = std::move(*headers);
  auto body = body_from(*config, body_limit);
  if (!body) return std::unexpected(body.error());
  request.body = std::move(*body);
  auto timeout = count_from(*config, "connectTimeout", std::numeric_limits<long>::max(),
                            "el tiempo de espera de la conexión no es válido");
  if (!timeout) return std::unexpected(timeout.error());
  // Set only when present, so an absent value leaves the request's own field untouched.
  if (*timeout) request.connect_timeout_ms = static_cast<long>(**timeout);
  auto redirects = count_from(*config, "maxRedirections", std::numeric_limits<int>::max(),
                              "el número de redirecciones no es válido");
  if (!redirects) return std::unexpected(redirects.error());
  if (*redirects) request.max_redirections = static_cast<int>(**redirects);
  // Applies the header rules to the fully built request.
  if (auto checked = check_request(request); !checked) return std::unexpected(checked.error());
  return request;
}

}  // namespace

bool is_http_token(std::string_view text) {
  // An empty text is not a token.
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool is_transport_header(std::string_view name) {
  return std::ranges::any_of(
      std::initializer_list<std::string_view>{"host", "content-length", "transfer-encoding",
                                              "connection"},
      [&](std::string_view reserved) {
        // A case-insensitive compare of equal lengths, so "Content-Length" is refused while
        // "Content-Length2" is not.
        return name.size() == reserved.size() &&
               strncasecmp(name.data(), reserved.data(), name.size()) == 0;
      });
}

std::expected<void, std::string> check_request(const FetchRequest& request) {
  if (!is_http_token(request.method)) return refused("El método de la solicitud no es válido.");
  for (const auto& [name, value] : request.headers) {
    // Values holding CR, LF or NUL are refused. The explicit length of 3 keeps the NUL in the set,
    // where the literal alone would end before it.
    if (!is_http_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return refused("La cabecera no es válida: " + name);
    // Checked after token validity, so a malformed name always gets the first message.
    if (is_transport_header(name)) return refused("La cabecera no está permitida: " + name);
  }
  return {};
}

std::expected<FetchRequest, std::string> fetch_request_from(const nlohmann::json& args,
                                                            std::size_t body_limit) {
  // Every member is type-checked above; this only keeps an allocation failure from leaving
  // the plug-in as an exception.
  try {
    // Any exception thrown while parsing ends up in the catch below instead of leaving the
    // plug-in.
    return parse(args, body_limit);
  } catch (const std::exception&) {
    return refused("No pudimos leer la solicitud.");
  }
}

}  // namespace trelvik::shell::plugins
