#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/assets/asset_server.hpp"

namespace shell::gtk {

// Serves the requests for the application's own scheme: the embedded assets, and the large
// answers that a page fetches with the token its call was answered with. Main thread only: the
// web context calls it there.
class SchemeHandler {
 public:
  // The large answer held for `token` by the window of `view`, taken out; null when there is
  // none, so that only the view whose page made the call can fetch it.
  using AnswerSource =
      std::function<std::unique_ptr<std::string>(WebKitWebView* view, std::string_view token)>;

  // `assets` may be null (every asset is then not found); it must outlive the handler.
  SchemeHandler(std::string scheme, const AssetTable* assets, AnswerSource take_answer);

  SchemeHandler(const SchemeHandler&) = delete;
  SchemeHandler& operator=(const SchemeHandler&) = delete;

  // Serves the scheme on `context`, as a secure origin whose fetches CORS allows. The handler
  // must outlive the context.
  void register_on(WebKitWebContext* context);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);

  std::string scheme_;
  const AssetTable* assets_;
  AnswerSource take_answer_;
};

}  // namespace shell::gtk
