#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/core/app_handle.hpp"
#include "shell/core/expected.hpp"
#include "shell/core/tray.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/status_notifier_item.hpp"

namespace shell::gtk {

// A tray icon with its menu: a StatusNotifierItem on the session bus while a watcher holds it,
// an icon in the XEmbed notification area of an X11 display otherwise. Both hand the same events
// to the description's handlers. Main thread only. Removed from the desktop when destroyed.
class TrayIconHost {
 public:
  // `id` names the item to StatusNotifierItem hosts.
  static Expected<std::unique_ptr<TrayIconHost>> create(TrayIcon description, AppHandlePtr app,
                                                        std::string id);
  ~TrayIconHost();

  TrayIconHost(const TrayIconHost&) = delete;
  TrayIconHost& operator=(const TrayIconHost&) = delete;

  // Whether a StatusNotifierWatcher holds the item now.
  bool registered() const;
  // Whether the XEmbed icon is shown and embedded in a notification area.
  bool embedded() const;
  // Where the XEmbed icon sits on the screen, once it is embedded.
  std::optional<GdkRectangle> geometry() const;
  GtkMenu* menu() const { return menu_.get(); }

 private:
  TrayIconHost(TrayIcon description, AppHandlePtr app);

  void start_notifier_item(std::string id);
  void show_status_icon(bool shown);

  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_item_activate(GtkMenuItem* item, gpointer self);

  void report(const TrayIconEvent& event);

  TrayIcon description_;  // without the picture's pixels once made
  AppHandlePtr app_;
  GObjectRef<GdkPixbuf> pixbuf_;  // the XEmbed icon's picture
  GObjectRef<GtkMenu> menu_;
  GObjectRef<GtkStatusIcon> icon_;   // made when first needed, on an X11 display only
  bool status_icon_wanted_ = false;  // no watcher holds the item
  std::unique_ptr<StatusNotifierItem> item_;
};

}  // namespace shell::gtk
