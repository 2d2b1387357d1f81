#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtk_shell_fixture.hpp"
#include "x_pointer.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::GtkShell;
using testing::wait_for;

using MenuActions = std::set<WebKitContextMenuAction>;

class WebviewMenu : public GtkShell {
 protected:
  // Shows the window, waits until the page has its size, and notes the stock actions of every
  // menu that the webview would open, as the window leaves it; the menus themselves are not
  // shown. The page reports each "contextmenu" event it sees.
  void start_shown() {
    start();
    std::shared_ptr<Window> window = runner_->handle()->get_window("main");
    std::thread([window] { ASSERT_TRUE(window->show().has_value()); }).join();
    GtkWidget* view = GTK_WIDGET(main_window().web_view());
    ASSERT_TRUE(wait_for(
        [&] { return gtk_widget_get_mapped(view) && gtk_widget_get_allocated_width(view) > 1; }));
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer data) -> gboolean {
                       MenuActions actions;
                       for (GList* link = webkit_context_menu_get_items(menu); link != nullptr;
                            link = link->next) {
                         actions.insert(webkit_context_menu_item_get_stock_action(
                             WEBKIT_CONTEXT_MENU_ITEM(link->data)));
                       }
                       static_cast<std::vector<MenuActions>*>(data)->push_back(actions);
                       return TRUE;
                     }),
                     &menus_);
    script("document.addEventListener('contextmenu', () => report({ contextmenu: true }));");
  }

  // The middle of the element of `selector`, in the page.
  std::pair<int, int> middle_of(const std::string& selector) {
    const std::string key = "box" + std::to_string(++boxes_);
    script("{ const box = document.querySelector('" + selector + "').getBoundingClientRect();" +
           "report({ " + key + ": [box.x + box.width / 2, box.y + box.height / 2] }); }");
    const json box = reports_.wait_for_key(key);
    if (!box.is_array()) ADD_FAILURE() << "no box for " << selector;
    if (!box.is_array()) return {0, 0};
    return {box[0].get<int>(), box[1].get<int>()};
  }

  // A right click of the X server's pointer at (x, y) of the page.
  void right_click(std::pair<int, int> point) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_window().web_view())), &x, &y);
    testing::click_at(x + point.first, y + point.second, 3);
  }

  std::size_t page_menu_events() {
    std::size_t count = 0;
    for (const auto& report : reports_.all()) count += report.contains("contextmenu") ? 1 : 0;
    return count;
  }

  std::vector<MenuActions> menus_;
  int boxes_ = 0;
};

TEST_F(WebviewMenu, TheWebviewsMenuKeepsOnlyEditingAndCopyItems) {
  start_shown();
  script(R"({
    const field = document.getElementById('field');
    field.focus();
    field.select();
    report({ focused: true });
  })");
  ASSERT_TRUE(reports_.wait_for_key("focused").is_boolean());

  // A field with its text selected: what edits it, and nothing else.
  right_click(middle_of("#field"));
  ASSERT_TRUE(wait_for([&] { return menus_.size() == 1; })) << "no menu on the field";
  const MenuActions editing = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,     WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,  // separators
  };
  EXPECT_TRUE(menus_[0].contains(WEBKIT_CONTEXT_MENU_ACTION_COPY));
  EXPECT_TRUE(menus_[0].contains(WEBKIT_CONTEXT_MENU_ACTION_PASTE));
  for (WebKitContextMenuAction action : menus_[0]) {
    EXPECT_TRUE(editing.contains(action)) << "an item with the stock action " << action;
  }

  // The page where it shows nothing (back, forward, stop, reload gone: no menu at all), then a
  // link (copying its address only: no opening, no downloading). Menus come in the order of the
  // clicks, so the page's would be noted before the link's.
  right_click({320, 400});
  ASSERT_TRUE(wait_for([&] { return page_menu_events() == 2; }));
  right_click(middle_of("#plain"));
  ASSERT_TRUE(wait_for([&] { return menus_.size() == 2 && page_menu_events() == 3; }))
      << menus_.size() << " menus, " << page_menu_events() << " clicks seen by the page";
  EXPECT_EQ(menus_[1], MenuActions{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD});
}

// Where a download of the webview would land by default.
std::vector<std::filesystem::path> download_folders() {
  std::vector<std::filesystem::path> folders = {g_get_home_dir()};
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    folders.emplace_back(downloads);
  }
  return folders;
}

TEST_F(WebviewMenu, EveryDownloadIsCancelledAsItStartsAndWritesNothing) {
  start();
  struct Seen {
    int started = 0;
    int cancelled = 0;
    int destinations = 0;
  } seen;
  WebKitWebView* view = main_window().web_view();
  g_signal_connect(webkit_web_view_get_context(view), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                     auto* seen = static_cast<Seen*>(data);
                     ++seen->started;
                     g_signal_connect(
                         download, "failed",
                         G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
                           if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                               WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
                             ++static_cast<Seen*>(data)->cancelled;
                           }
                         }),
                         data);
                     g_signal_connect(download, "created-destination",
                                      G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer data) {
                                        ++static_cast<Seen*>(data)->destinations;
                                      }),
                                      data);
                   }),
                   &seen);
  const std::size_t refused_before = main_window().refused_navigations();

  // Asked for by the program's own view, by a link of the page with "download", and a frame
  // of the page whose answer the view cannot show.
  webkit_web_view_download_uri(view, "shelltest://localhost/data.json");
  script(R"(const link = document.createElement('a');
    link.href = '/data.json';
    link.download = 'saved.json';
    document.body.appendChild(link);
    link.click();
    const frame = document.createElement('iframe');
    frame.src = '/tool.sh';
    document.body.appendChild(frame);)");
  ASSERT_TRUE(wait_for([&] {
    return seen.cancelled == 2 && main_window().refused_navigations() > refused_before;
  })) << seen.started
      << " started, " << seen.cancelled << " cancelled";
  EXPECT_EQ(seen.started, 2);
  EXPECT_EQ(seen.destinations, 0);
  for (const auto& folder : download_folders()) {
    for (const char* name : {"data.json", "saved.json", "tool.sh"}) {
      EXPECT_FALSE(std::filesystem::exists(folder / name)) << folder / name;
    }
  }
  script("report({ stillHere: location.href });");
  EXPECT_EQ(reports_.wait_for_key("stillHere"), "shelltest://localhost/index.html");
}

// The window's dialogs that are shown, but the window itself.
std::vector<GtkWindow*> shown_dialogs(GtkWindow* window) {
  std::vector<GtkWindow*> dialogs;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* link = toplevels; link != nullptr; link = link->next) {
    auto* toplevel = GTK_WINDOW(link->data);
    if (toplevel != window && GTK_IS_DIALOG(toplevel) &&
        gtk_widget_get_visible(GTK_WIDGET(toplevel))) {
      dialogs.push_back(toplevel);
    }
  }
  g_list_free(toplevels);
  return dialogs;
}

TEST_F(WebviewMenu, AnAlertIsAModalDialogOfTheWindowWithItsTitleAndThePageWaitsForIt) {
  start_shown();
  GtkWindow* window = main_window().gtk_window();
  script("alert('保存失敗しました: disk full'); report({ afterAlert: true });");
  ASSERT_TRUE(wait_for([&] { return shown_dialogs(window).size() == 1; }));
  GtkWindow* dialog = shown_dialogs(window).front();
  EXPECT_STREQ(gtk_window_get_title(dialog), "Shell test");
  EXPECT_EQ(gtk_window_get_transient_for(dialog), window);
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  EXPECT_EQ(gtk_window_get_group(dialog), gtk_window_get_group(window));
  g_autofree char* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  EXPECT_STREQ(text, "保存失敗しました: disk full");
  for (const auto& report : reports_.all()) EXPECT_FALSE(report.contains("afterAlert"));

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  EXPECT_EQ(reports_.wait_for_key("afterAlert"), true);
  EXPECT_TRUE(shown_dialogs(window).empty());

  // The alert of a page whose web process ends goes with it.
  script("alert('from a page about to end');");
  ASSERT_TRUE(wait_for([&] { return shown_dialogs(window).size() == 1; }));
  webkit_web_view_terminate_web_process(main_window().web_view());
  EXPECT_TRUE(wait_for([&] { return shown_dialogs(window).empty(); }));
}

}  // namespace
}  // namespace shell
