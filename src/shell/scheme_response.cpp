/*
 * Turns a SchemeResponse into a WebKit scheme response: it builds a body stream from either the
 * file or the in-memory bytes, sets the status with its reason phrase and the content type,
 * attaches the headers, and finishes the request. It also tests whether a URI belongs to the
 * application's origin.
 */
#include "shell/scheme_response.h"

#include <libsoup/soup.h>

#include "shell/body_stream.h"

namespace trelvik::shell {

namespace {

const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    // Any status not listed keeps its numeric code but is sent with this reason phrase.
    default: return "Internal Server Error";
  }
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  // A file's length is left unsaid: the stream sends whatever the file holds up to its end.
  const auto size = response.file ? gint64{-1} : static_cast<gint64>(response.body.size());
  GInputStream* stream = response.file ? file_body_stream_new(std::move(*response.file))
                                       : body_stream_new(std::move(response.body));
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
  // The local reference is dropped once the response holds the stream.
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                        reason_for(response.status));
  if (!response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type is replaced rather than appended, so there is one value, while each extra header
  // is appended and duplicates all go out.
  if (!response.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

bool is_app_page(std::string_view uri) {
  // Requiring '/' or the end of the string after the origin rejects a URI whose host merely starts
  // with the origin's text, such as the origin followed by "x".
  return uri.starts_with(kAppOrigin) &&
         (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

}  // namespace trelvik::shell
