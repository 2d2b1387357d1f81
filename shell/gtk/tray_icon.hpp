#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "shell/core/app_handle.hpp"
#include "shell/core/expected.hpp"
#include "shell/core/tray.hpp"

namespace shell::gtk {

// An icon in the notification area (XEmbed), with its menu. Main thread only. Removed from
// the notification area when destroyed.
class TrayIconHost {
 public:
  static Expected<std::unique_ptr<TrayIconHost>> create(TrayIcon description, AppHandlePtr app);
  ~TrayIconHost();

  TrayIconHost(const TrayIconHost&) = delete;
  TrayIconHost& operator=(const TrayIconHost&) = delete;

  bool embedded() const;
  // Where the icon sits on the screen, once it is embedded.
  std::optional<GdkRectangle> geometry() const;
  GtkMenu* menu() const { return menu_; }

 private:
  TrayIconHost(TrayIcon description, AppHandlePtr app);

  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_item_activate(GtkMenuItem* item, gpointer self);

  void report(const TrayIconEvent& event);

  TrayIcon description_;
  AppHandlePtr app_;
  GtkStatusIcon* icon_ = nullptr;
  GtkMenu* menu_ = nullptr;
};

}  // namespace shell::gtk
