/*
 * Turns the JSON body from the update endpoint into an UpdateManifest and rejects it, with a
 * message that starts with kInvalid, at the first missing or malformed field. The version must
 * parse as a semantic version. The URL and signature come from the platform's entry under
 * "platforms", or from the root object when that key is absent.
 */
#include "shell/plugins/updater/update_manifest.h"

#include <nlohmann/json.hpp>

#include "shell/plugins/http/curl_url_handle.h"

namespace trelvik::shell::plugins {
namespace {

const std::string kInvalid = "El anuncio de actualización no es válido: ";

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and a value that is not a string are treated alike, so notes or pub_date of
  // another type simply come out empty.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view json_text,
                                                                 std::string_view platform) {
  // Parsing with exceptions off yields a discarded value instead of throwing on bad JSON.
  auto root = nlohmann::json::parse(json_text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::unexpected(kInvalid + "no es JSON.");
  UpdateManifest manifest;
  auto version = text_member(root, "version");
  if (!version) return std::unexpected(kInvalid + "falta la versión.");
  auto parsed = SemanticVersion::parse(*version);
  if (!parsed) return std::unexpected(kInvalid + parsed.error());
  manifest.version = std::move(*parsed);
  // Kept verbatim, e.g. "v1.2.0", while version.to_string() would print "1.2.0".
  manifest.version_text = *version;
  manifest.notes = text_member(root, "notes");
  manifest.pub_date = text_member(root, "pub_date");

  const nlohmann::json* artifact = &root;
  if (auto platforms = root.find("platforms"); platforms != root.end()) {
    if (!platforms->is_object()) return std::unexpected(kInvalid + "\"platforms\" no es un objeto.");
    auto entry = platforms->find(std::string(platform));
    // Once "platforms" is present there is no fallback to the root fields: a missing platform is
    // an error.
    if (entry == platforms->end() || !entry->is_object())
      return std::unexpected(kInvalid + "no hay versión para " + std::string(platform) + ".");
    artifact = &*entry;
  }
  auto url = text_member(*artifact, "url");
  auto signature = text_member(*artifact, "signature");
  if (!url || !signature || signature->empty())
    return std::unexpected(kInvalid + "falta la dirección o la firma de la descarga.");
  auto checked = parse_curl_url(*url);
  auto scheme = checked ? url_part(*checked, CURLUPART_SCHEME) : std::nullopt;
  // Plain http passes here; the engine's download later accepts it only for loopback hosts.
  if (!scheme || (*scheme != "https" && *scheme != "http"))
    return std::unexpected(kInvalid + "la dirección de descarga no es válida.");
  manifest.url = std::move(*url);
  manifest.signature = std::move(*signature);
  return manifest;
}

}  // namespace trelvik::shell::plugins
