/*
 * Answers the requests that WebKit makes for the application's scheme, and only for URIs of the
 * local origin. A path under kAnswerPath is a token, taken out of the requesting view's window
 * through the callback; any other path is served from the asset table. Every other case gets the
 * 404 plain-text reply. Each reply goes out through finish_scheme_request, which wraps the bytes
 * in a memory stream and sets the status, content type and length.
 */
#include "shell/gtk/scheme_handler.hpp"

#include "shell/assets/origin.hpp"
#include "shell/core/memory.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/webview_window.hpp"

namespace shell::gtk {

namespace {

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const char* mime_type,
                           GBytes* bytes) {
  // The same size serves as the stream length and the Content-Length header.
  const gsize size = g_bytes_get_size(bytes);
  // The memory stream takes its own reference to the bytes, so callers may drop theirs once the
  // request is finished.
  auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto response = GObjectRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type);
  // The content type alone does not show in the page's view of the response headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime_type);
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The bytes of a large answer, owned by the stream that serves them. Once they are sent, the
// memory goes back to the system: glibc would otherwise keep the freed pages of a long answer.
GBytes* answer_bytes(std::unique_ptr<std::string> text) {
  // Released so the GBytes free function owns the string; its data pointer stays valid because the
  // string itself is never moved.
  std::string* owned = text.release();
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer data) {
        delete static_cast<std::string*>(data);
        give_back_memory();
      },
      owned);
}

}  // namespace

SchemeHandler::SchemeHandler(std::string scheme, const AssetTable* assets, AnswerSource take_answer)
    : scheme_(std::move(scheme)), assets_(assets), take_answer_(std::move(take_answer)) {}

void SchemeHandler::register_on(WebKitWebContext* context) {
  // `this` is registered with no destroy notify, which is why the handler must outlive the
  // context.
  webkit_web_context_register_uri_scheme(context, scheme_.c_str(), &SchemeHandler::serve, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
}

void SchemeHandler::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<SchemeHandler*>(data);
  // Used when no asset table was given, so that every asset lookup finds nothing.
  static const AssetTable kNoAssets;
  const AssetTable& table = self->assets_ ? *self->assets_ : kNoAssets;

  // The default reply stays when the URI is not local, the path has a malformed escape, or a token
  // has no answer.
  assets::AssetResponse answer{404, "text/plain", "Not Found"};
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri != nullptr && assets::is_local_uri(uri, self->scheme_)) {
    // g_uri_unescape_string answers null for a malformed escape, which leaves the 404.
    g_autofree char* path =
        g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    if (path != nullptr) {
      const std::string_view wanted(path);
      // The token is the rest of the path: for kAnswerPath followed by "abc" the token is "abc".
      if (wanted.starts_with(kAnswerPath)) {
        // The request's own view goes along, so a token is found only in the window of the view
        // that fetches it.
        std::unique_ptr<std::string> text = self->take_answer_(
            webkit_uri_scheme_request_get_web_view(request), wanted.substr(kAnswerPath.size()));
        if (text) {
          // g_autoptr drops this reference after the request is finished; the stream keeps the
          // bytes alive while it serves them.
          g_autoptr(GBytes) bytes = answer_bytes(std::move(text));
          finish_scheme_request(request, 200, "application/json", bytes);
          return;
        }
      } else {
        answer = assets::serve_asset(table, path);
      }
    }
  }

  // The body is copied into the GBytes because `answer` ends with this function.
  g_autoptr(GBytes) bytes = g_bytes_new(answer.body.data(), answer.body.size());
  finish_scheme_request(request, answer.status, answer.mime_type.c_str(), bytes);
}

}  // namespace shell::gtk
