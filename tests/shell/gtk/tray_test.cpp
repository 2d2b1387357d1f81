/*
 * Exercises the GTK tray icon host through the X server, the session bus and a GTK Broadway
 * display. The first test clicks the embedded XEmbed icon with the real pointer and drives its
 * popup menu. The second starts and stops a separate StatusNotifierWatcher process and checks that
 * the host switches between a registered StatusNotifierItem and the XEmbed icon, reading the
 * item's properties and exported menu through a bus client of the test's own. The last runs a
 * helper in a death-test child, where Broadway is GTK's first display and neither kind of tray
 * exists, and compares what the host prints on standard error.
 */
#include <gdk/gdkbroadway.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk_shell_fixture.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/fake_app_handle.hpp"
#include "tests/support/wait_for.hpp"
#include "x_pointer.hpp"

namespace shell {
namespace {

using testing::GtkShell;
using testing::wait_for;

TEST_F(GtkShell, TrayIconEmbedsAndALeftReleaseReachesTheIconHandlerAndOpensTheMenu) {
  // The picture is 16 by 16 pixels of 4 bytes each, 16 * 16 * 4 = 1024 bytes, all 0xff.
  start_with_tray(16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xff));
  ASSERT_EQ(runner_->trays().size(), 1u);
  const gtk::TrayIconHost& tray = *runner_->trays().front();
  // The wait covers both conditions because the click below needs the geometry, not only the
  // embedding.
  ASSERT_TRUE(wait_for([&] { return tray.embedded() && tray.geometry().has_value(); }))
      << "the tray icon did not embed";

  // A real click of the X server's pointer on the middle of the icon.
  const GdkRectangle area = *tray.geometry();
  // Button 1 is the left button; the point is the middle of the icon's area, so an area at x 100
  // with width 16 is clicked at x 108.
  testing::click_at(area.x + area.width / 2, area.y + area.height / 2, 1);
  // The wait looks for a left-button release anywhere among the recorded events, so the press that
  // arrives first does not end it early.
  ASSERT_TRUE(wait_for([&] {
    for (const auto& event : icon_events_) {
      if (event.button == TrayIconEvent::Button::kLeft &&
          event.state == TrayIconEvent::ButtonState::kUp) {
        return true;
      }
    }
    return false;
  })) << icon_events_.size()
      << " icon events";
  // The press comes first, so the handler sees both halves of the click.
  EXPECT_EQ(icon_events_.front().state, TrayIconEvent::ButtonState::kDown);
  ASSERT_TRUE(wait_for([&] { return gtk_widget_get_visible(GTK_WIDGET(tray.menu())); }));

  // The list is the caller's to free, but its items are not; it is freed only after both items
  // have been used.
  GList* items = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
  ASSERT_EQ(g_list_length(items), 2u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)), "表示 / 非表示 ウィンドウ");
  // The second item is activated directly, without a pointer, and must report the menu event
  // "quit".
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
  g_list_free(items);
  gtk_menu_popdown(tray.menu());
  EXPECT_EQ(menu_events_, std::vector<std::string>{"quit"});
}

// The tests' own session bus client, apart from the application's connection, whose calls are
// answered while the test runs the main context.
class BusClient {
 public:
  // Opens a connection of its own to the session bus address rather than sharing the
  // application's, so the bus sees a separate client. Errors are dropped: a failed connection
  // leaves connection_ null, which the destructor checks before releasing it.
  BusClient() {
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  ~BusClient() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }

  // The reply of a method call, or null after an error; the caller owns it.
  GVariant* call(const std::string& name, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters) {
    // The completion callback fills this record in the caller's frame through its pointer; the
    // wait below runs the main context, which is what lets that callback run at all.
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    } pending;
    // The call takes the floating parameters, so callers pass a fresh g_variant_new; it times out
    // after 5000 ms.
    g_dbus_connection_call(
        connection_, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          pending->reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          pending->done = true;
        },
        &pending);
    wait_for([&] { return pending.done; });
    return pending.reply;
  }

  // Wraps Properties.Get: the reply is a tuple holding one variant, which is unboxed into a new
  // reference the caller owns before the reply is released. Any failed call gives null.
  GVariant* property(const std::string& name, const std::string& path, const char* interface,
                     const char* property) {
    GVariant* reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, property));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// The tests' StatusNotifierWatcher, a process of its own on the session bus.
class Watcher {
 public:
  // Reads the child's first output line synchronously, so construction blocks until the watcher
  // writes a line or closes its output; ready_ is set only when that line is exactly "ready".
  Watcher() {
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, SNI_WATCHER, nullptr);
    lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    char* first = g_data_input_stream_read_line_utf8(lines_, nullptr, nullptr, nullptr);
    ready_ = first != nullptr && std::string_view(first) == "ready";
    g_free(first);
  }
  ~Watcher() { stop(); }
  bool ready() const { return ready_; }
  // Calling it twice is harmless: process_ is null after the first call, which also makes the
  // destructor after an explicit stop do nothing. Waiting after SIGTERM reaps the child before its
  // objects are released.
  void stop() {
    if (process_ == nullptr) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&lines_);
    g_clear_object(&process_);
  }

 private:
  GSubprocess* process_ = nullptr;
  GDataInputStream* lines_ = nullptr;  // its later lines are not read, but the pipe stays open
  bool ready_ = false;
};

TEST_F(GtkShell, TrayIsAStatusNotifierItemWhileAWatcherHoldsItAndTheXEmbedIconOtherwise) {
  // A 2 by 1 picture needs 2 * 1 * 4 = 8 bytes; each byte differs, so the reordering checked in
  // IconPixmap is visible: the first pixel's bytes 11 22 33 44 come back as 44 11 22 33.
  start_with_tray(2, 1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  const gtk::TrayIconHost& tray = *runner_->trays().front();
  // With no watcher on the bus the host falls back to the XEmbed icon.
  ASSERT_TRUE(wait_for([&] { return tray.embedded(); })) << "no watcher: the XEmbed icon";
  EXPECT_FALSE(tray.registered());

  // Held by pointer so it can be stopped and later replaced by a new watcher process.
  auto watcher = std::make_unique<Watcher>();
  ASSERT_TRUE(watcher->ready());
  ASSERT_TRUE(wait_for([&] { return tray.registered() && !tray.embedded(); }))
      << "the item registers with a watcher that appears, and the XEmbed icon goes";

  BusClient bus;
  // The watcher's bus name and its interface name are the same string, kWatcherName.
  g_autoptr(GVariant) items =
      bus.property(gtk::StatusNotifierItem::kWatcherName, "/StatusNotifierWatcher",
                   gtk::StatusNotifierItem::kWatcherName, "RegisteredStatusNotifierItems");
  ASSERT_NE(items, nullptr);
  // Exactly one item is registered: the host's.
  ASSERT_EQ(g_variant_n_children(items), 1u);
  const char* first_item = nullptr;
  // The "&s" format borrows the string inside items; it is copied into item at once.
  g_variant_get_child(items, 0, "&s", &first_item);
  const std::string item = first_item;
  EXPECT_TRUE(item.starts_with("org.kde.StatusNotifierItem-")) << item;

  const auto text = [&](const char* name) {
    g_autoptr(GVariant) value =
        bus.property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
    if (value == nullptr) return std::string("<none>");
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      return std::string(g_variant_get_string(value, nullptr));
    }
    g_autofree char* printed = g_variant_print(value, FALSE);
    return std::string(printed);
  };
  EXPECT_EQ(text("Id"), "org.example.shelltest");
  EXPECT_EQ(text("Title"), "") << "hosts show the title as the tooltip";
  EXPECT_EQ(text("IconThemePath"), "");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("ItemIsMenu"), "false");
  EXPECT_EQ(text("ToolTip"), "('', [], '', '')");
  // ARGB32 in network byte order.
  EXPECT_EQ(text("IconPixmap"), "[(2, 1, [0x44, 0x11, 0x22, 0x33, 0x88, 0x55, 0x66, 0x77])]");
  const std::string menu = text("Menu");
  EXPECT_EQ(menu, gtk::StatusNotifierItem::kMenuPath);

  // The host's left click.
  GVariant* reply = bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 10, 10));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // Asserted without a wait: the click must already be recorded when the reply to Activate
  // arrives.
  ASSERT_EQ(icon_events_.size(), 1u);
  EXPECT_EQ(icon_events_[0].kind, TrayIconEvent::Kind::kClick);
  EXPECT_EQ(icon_events_[0].button, TrayIconEvent::Button::kLeft);
  EXPECT_EQ(icon_events_[0].state, TrayIconEvent::ButtonState::kUp);

  // The exported menu: the same items, each clicked through the menu protocol.
  g_autoptr(GVariant) layout =
      bus.call(item, menu, "com.canonical.dbusmenu", "GetLayout",
               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  // The GetLayout reply is the revision and then the root node; child 2 of the root is its array
  // of children, each boxed in a variant.
  g_autoptr(GVariant) root = g_variant_get_child_value(layout, 1);
  g_autoptr(GVariant) children = g_variant_get_child_value(root, 2);
  std::vector<std::pair<int, std::string>> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
    g_autoptr(GVariant) child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_autoptr(GVariant) properties = nullptr;
    // Each child node is its id, its properties and its own children, which are skipped.
    g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
    const char* label = "";
    // An item without a label keeps "", and the borrowed label is copied by emplace_back before
    // properties is freed at the end of the iteration.
    g_variant_lookup(properties, "label", "&s", &label);
    entries.emplace_back(id, label);
  }
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, "表示 / 非表示 ウィンドウ");
  EXPECT_EQ(entries[1].second, "終了");
  // The items are clicked in reverse order, so the recorded order "quit", "toggle" shows that each
  // id reaches its own item.
  for (const auto& [id, label] : {entries[1], entries[0]}) {
    reply = bus.call(item, menu, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr) << label;
    g_variant_unref(reply);
  }
  // The menu events may arrive after the replies, hence the wait.
  EXPECT_TRUE(wait_for([&] { return menu_events_.size() == 2; }));
  EXPECT_EQ(menu_events_, (std::vector<std::string>{"quit", "toggle"}));

  watcher->stop();
  // Stopping the watcher must unregister the item and bring back the embedded icon.
  ASSERT_TRUE(wait_for([&] { return !tray.registered() && tray.embedded(); }))
      << "the XEmbed icon comes back when the watcher goes";
  // The old watcher, already stopped, is destroyed by this assignment without further effect.
  watcher = std::make_unique<Watcher>();
  ASSERT_TRUE(wait_for([&] { return tray.registered() && !tray.embedded(); }))
      << "and the item registers again with the next watcher";
}

// Makes a tray on GTK's Broadway display, a display that is not X11 (as a Wayland one is not),
// with no watcher on the session bus; answers 0 when it said once that there is no tray and
// GTK complained of nothing. Runs in a process of its own: the display is GTK's first.
int tray_without_x11_or_watcher() {
  // Standard error is merged into the piped standard output, so one stream gives whatever the
  // daemon says.
  const std::string http_socket = std::string(g_get_user_runtime_dir()) + "/broadway-http";
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  // The kernel kills the daemon when this process ends, which also covers the early returns below
  // that skip the force_exit.
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) daemon = g_subprocess_launcher_spawn(
      launcher, &error, "broadwayd", "--unixsocket", http_socket.c_str(), ":7", nullptr);
  // Every failure has its own nonzero code and a message; the death test accepts only 0.
  if (daemon == nullptr) {
    std::fprintf(stderr, "broadwayd (libgtk-3-bin) did not start: %s\n", error->message);
    return 2;
  }
  g_autoptr(GDataInputStream) lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon));
  g_autofree char* first = g_data_input_stream_read_line_utf8(lines, nullptr, nullptr, nullptr);
  // The first line must start with "Listening on"; anything else, or none, means the daemon is
  // unusable.
  if (first == nullptr || !std::string_view(first).starts_with("Listening on")) {
    std::fprintf(stderr, "broadwayd said: %s\n", first == nullptr ? "nothing" : first);
    return 3;
  }
  // Both variables are set before gtk_init_check so that GDK opens display :7 through Broadway.
  g_setenv("GDK_BACKEND", "broadway", TRUE);
  g_setenv("BROADWAY_DISPLAY", ":7", TRUE);
  // The daemon says where it listens before it does.
  if (!testing_support::wait_for([] { return gtk_init_check(nullptr, nullptr); }) ||
      !GDK_IS_BROADWAY_DISPLAY(gdk_display_get_default())) {
    std::fprintf(stderr, "no Broadway display\n");
    return 4;
  }

  // The capture lives only in the block below; its text is taken after the host is gone, so what
  // the host prints while being destroyed is compared too.
  std::string said;
  {
    testing_support::CapturedOutput captured(STDERR_FILENO);
    // A 1 by 1 picture of 4 bytes, and a menu of one item.
    const std::uint8_t pixel[] = {0, 0, 0, 255};
    TrayIcon tray;
    tray.picture = {pixel, 1, 1};
    tray.menu = {{"quit", "終了", true}};
    auto host = gtk::TrayIconHost::create(std::move(tray),
                                          std::make_shared<testing_support::FakeAppHandle>(),
                                          "org.example.shelltest");
    if (!host) return 5;
    // The session bus answers whether a watcher is there.
    wait_for([] { return false; }, std::chrono::milliseconds(500));
    // On Broadway the icon cannot embed, and with no watcher the item cannot register.
    if ((*host)->embedded() || (*host)->registered()) return 6;
    host->reset();
    said = captured.text();
  }
  g_subprocess_force_exit(daemon);
  g_subprocess_wait(daemon, nullptr, nullptr);

  const std::string line =
      "the tray icon cannot be shown: no StatusNotifierWatcher on the session bus and no XEmbed "
      "notification area on the display\n";
  // Exact equality: the line said exactly once and nothing else, so any GTK warning fails it.
  if (said == line) return 0;
  std::fprintf(stderr, "said on standard error:\n%s", said.c_str());
  return 1;
}

TEST(GtkShellTray, OnADisplayThatIsNotX11AndWithNoWatcherTheTraySaysOnceThatItHasNone) {
  // The threadsafe style runs the child as a fresh run of the test binary, so Broadway is the
  // first display GTK opens there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _exit passes the helper's code straight through without running exit handlers; the empty
  // pattern accepts any standard error output.
  EXPECT_EXIT(_exit(tray_without_x11_or_watcher()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace shell
