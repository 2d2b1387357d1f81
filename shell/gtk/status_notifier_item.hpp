#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/icon_rgba.hpp"
#include "shell/gtk/gobject_ref.hpp"

typedef struct _DbusmenuServer DbusmenuServer;

namespace shell::gtk {

// A tray icon as a StatusNotifierItem on the session bus: the item at /StatusNotifierItem under
// a name of its own, its menu exported as com.canonical.dbusmenu, and its registration with the
// org.kde.StatusNotifierWatcher whenever one owns that name. Main thread only.
class StatusNotifierItem {
 public:
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kObjectPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";

  struct Description {
    std::string id;
    IconRgba picture;         // read while the item is made, which keeps a copy
    GtkMenu* menu = nullptr;  // exported as it is, kept alive by the caller
  };

  struct Callbacks {
    std::function<void()> on_activate;            // the host's primary action (a left click)
    std::function<void()> on_secondary_activate;  // a middle click
    // A host that draws no exported menu asks for it at a point of the screen.
    std::function<void(int x, int y)> on_context_menu;
    // Whether a watcher holds the item now; called on every change of the answer.
    std::function<void(bool registered)> on_registration;
  };

  // Answers null when the session bus cannot be reached.
  static std::unique_ptr<StatusNotifierItem> create(Description description, Callbacks callbacks);
  ~StatusNotifierItem();

  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Whether a watcher owned its name when the item was created: the item registers then.
  bool watcher_at_start() const { return watcher_at_start_; }
  bool registered() const { return registered_; }

 private:
  StatusNotifierItem(GObjectRef<GDBusConnection> connection, Description description,
                     Callbacks callbacks);

  static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_registered(GObject* connection, GAsyncResult* result, gpointer self);

  void register_when_ready();
  void set_registered(bool registered);
  GVariant* icon_pixmap() const;

  GObjectRef<GDBusConnection> connection_;
  Description description_;
  Callbacks callbacks_;
  std::vector<std::uint8_t> argb_;
  std::string bus_name_;
  bool watcher_at_start_ = false;
  bool name_ready_ = false;
  bool watcher_present_ = false;
  bool registered_ = false;
  guint object_id_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  GObjectRef<GCancellable> cancellable_;
  GObjectRef<DbusmenuServer> menu_server_;
};

}  // namespace shell::gtk
