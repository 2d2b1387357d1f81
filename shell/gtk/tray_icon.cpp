/*
 * Shows a tray icon by two routes and switches between them at run time: a StatusNotifierItem on
 * the session bus, or a GtkStatusIcon in an X11 notification area as the fallback. create checks
 * the picture, the constructor builds the shared GtkMenu and pixbuf, then the notifier item
 * starts, and the status icon shows only when no watcher owned its name at start. After that, the
 * item's on_registration callback shows the status icon when the item is not registered and hides
 * it when it is. Both routes end in report, so host clicks arrive as the same left or middle
 * releases the XEmbed icon produces.
 */
#include "shell/gtk/tray_icon.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

#include "shell/core/console.hpp"
#include "shell/gtk/pixbuf.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the one XEmbed tray icon that reports a
// left-button release and can pop its menu up on both buttons.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk {

namespace {

// Each menu widget carries a g_strdup'd copy of its item id under this key, freed together with
// the widget.
constexpr const char* kItemIdKey = "shell-menu-item-id";

// GDK numbers the buttons 1 for left, 2 for middle and 3 for right; any other number, such as a
// side button, becomes kOther.
TrayIconEvent::Button button_of(guint button) {
  switch (button) {
    case 1:
      return TrayIconEvent::Button::kLeft;
    case 2:
      return TrayIconEvent::Button::kMiddle;
    case 3:
      return TrayIconEvent::Button::kRight;
    default:
      return TrayIconEvent::Button::kOther;
  }
}

// A single click's release, the shape both routes report for a click.
TrayIconEvent release_of(TrayIconEvent::Button button) {
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::kClick;
  event.button = button;
  event.state = TrayIconEvent::ButtonState::kUp;
  return event;
}

// XEmbed notification areas exist on X11 displays alone; elsewhere GtkStatusIcon has no window
// to draw into and fails GTK's assertions.
bool on_x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

void say_there_is_no_tray() {
  write_stderr_line(
      "the tray icon cannot be shown: no StatusNotifierWatcher on the session bus and no "
      "XEmbed notification area on the display");
}

// An XEmbed notification area owns the selection _NET_SYSTEM_TRAY_S<screen> of the X display.
bool xembed_tray_exists() {
  if (!on_x11_display()) return false;
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" +
      std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
  // Example: on screen 0 the selection is _NET_SYSTEM_TRAY_S0. With only_if_exists False the atom
  // is created if needed, and a None owner means no notification area holds it.
  return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False)) != None;
}

}  // namespace

Expected<std::unique_ptr<TrayIconHost>> TrayIconHost::create(TrayIcon description, AppHandlePtr app,
                                                             std::string id) {
  using Result = std::unique_ptr<TrayIconHost>;
  const IconRgba& picture = description.picture;
  // Checked before anything is built; the message puts the byte count next to the declared size,
  // as in "… has 100 bytes, not 16 x 16 RGBA pixels".
  if (!picture.valid()) {
    return Error("the tray icon's picture has " + std::to_string(picture.rgba.size()) +
                 " bytes, not " + std::to_string(picture.width) + " x " +
                 std::to_string(picture.height) + " RGBA pixels");
  }
  Result host(new TrayIconHost(std::move(description), std::move(app)));
  // The item copies the picture into its own Description, so it must start before the pixels are
  // cleared just below.
  host->start_notifier_item(std::move(id));
  // Both icons have their copies of the pixels now, which are not the tray's to keep.
  host->description_.picture.rgba = {};
  // With no item (no session bus) or no watcher at start, the XEmbed icon shows at once; if a
  // watcher registers the item later, on_registration hides the icon again.
  if (!host->item_ || !host->item_->watcher_at_start()) host->show_status_icon(true);
  return host;
}

// pixbuf_from reads description_ after the move, which relies on description_ being declared
// before pixbuf_.
TrayIconHost::TrayIconHost(TrayIcon description, AppHandlePtr app)
    : description_(std::move(description)),
      app_(std::move(app)),
      pixbuf_(pixbuf_from(description_.picture)) {
  // Sinking takes the floating menu's reference, so the menu lives as long as the host rather than
  // depending on a parent.
  menu_ = GObjectRef<GtkMenu>::sink(GTK_MENU(gtk_menu_new()));
  for (const auto& item : description_.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    // All items share one handler; the id stored on the widget tells them apart.
    g_signal_connect(widget, "activate", G_CALLBACK(&TrayIconHost::on_item_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
    gtk_widget_show(widget);
  }
}

TrayIconHost::~TrayIconHost() {
  // The item goes first, so no bus callback reaches the host while the icon and menu are torn
  // down.
  item_.reset();
  if (icon_) {
    // Handlers are disconnected and the icon hidden before the reference drops, so no later click
    // calls into the destroyed host.
    g_signal_handlers_disconnect_by_data(icon_.get(), this);
    gtk_status_icon_set_visible(icon_.get(), FALSE);
    icon_.reset();
  }
  gtk_widget_destroy(GTK_WIDGET(menu_.get()));
}

void TrayIconHost::start_notifier_item(std::string id) {
  StatusNotifierItem::Description item;
  item.id = std::move(id);
  item.picture = description_.picture;
  item.menu = menu_.get();
  // The host decides what a click does: Activate is its left click, and it opens the exported
  // menu itself. The handlers get the release that the XEmbed icon would report.
  StatusNotifierItem::Callbacks callbacks;
  callbacks.on_activate = [this] { report(release_of(TrayIconEvent::Button::kLeft)); };
  callbacks.on_secondary_activate = [this] { report(release_of(TrayIconEvent::Button::kMiddle)); };
  callbacks.on_context_menu = [this](int x, int y) {
    // An empty menu opens nothing, the same as on the XEmbed route.
    if (description_.menu.empty()) return;
    // No event of ours led here, so the menu is placed at the host's point of the screen.
    const GdkRectangle point{x, y, 1, 1};
    gtk_menu_popup_at_rect(menu_.get(), gdk_get_default_root_window(), &point,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  };
  // Registration hides the XEmbed icon and losing it shows the icon again, so the two routes take
  // turns.
  callbacks.on_registration = [this](bool registered) { show_status_icon(!registered); };
  item_ = StatusNotifierItem::create(std::move(item), std::move(callbacks));
}

void TrayIconHost::show_status_icon(bool shown) {
  // status_icon_wanted_ records each request even when no icon can be made, so repeats do nothing;
  // off X11 the warning is therefore written once per request to show.
  if (shown == status_icon_wanted_) return;
  status_icon_wanted_ = shown;
  if (!shown) {
    if (icon_) gtk_status_icon_set_visible(icon_.get(), FALSE);
    return;
  }
  if (!on_x11_display()) {
    say_there_is_no_tray();
    return;
  }
  // Created once and afterwards only shown or hidden, so its signals are connected a single time.
  if (!icon_) {
    icon_ = GObjectRef<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(pixbuf_.get()));
    GtkStatusIcon* icon = icon_.get();
    gtk_status_icon_set_has_tooltip(icon, FALSE);
    g_signal_connect(icon, "button-press-event", G_CALLBACK(&TrayIconHost::on_button_press), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(&TrayIconHost::on_button_release),
                     this);
  }
  gtk_status_icon_set_visible(icon_.get(), TRUE);
  // The icon stays visible even when no notification area owns the selection; only the warning is
  // written.
  if (!xembed_tray_exists()) say_there_is_no_tray();
}

bool TrayIconHost::registered() const { return item_ && item_->registered(); }

bool TrayIconHost::embedded() const {
  return icon_ && gtk_status_icon_get_visible(icon_.get()) &&
         gtk_status_icon_is_embedded(icon_.get());
}

std::optional<GdkRectangle> TrayIconHost::geometry() const {
  GdkRectangle area{};
  // Only an embedded icon has a place on screen; without one, or when GTK cannot give the area,
  // the answer is nullopt.
  if (!embedded() || !gtk_status_icon_get_geometry(icon_.get(), nullptr, &area, nullptr)) {
    return std::nullopt;
  }
  return area;
}

void TrayIconHost::report(const TrayIconEvent& event) {
  if (description_.on_icon_event) description_.on_icon_event(*app_, event);
}

gboolean TrayIconHost::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<TrayIconHost*>(data);
  TrayIconEvent reported;
  // For a double click GDK sends a second press and then a GDK_2BUTTON_PRESS, so the handlers see
  // a kClick down followed by a kDoubleClick down.
  reported.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::kDoubleClick
                                                   : TrayIconEvent::Kind::kClick;
  reported.button = button_of(event->button);
  reported.state = TrayIconEvent::ButtonState::kDown;
  self->report(reported);
  return TRUE;
}

gboolean TrayIconHost::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<TrayIconHost*>(data);
  self->report(release_of(button_of(event->button)));

  // A right click always opens the menu; a left click does so only when menu_on_left_click is set.
  const bool opens_menu =
      event->button == 3 || (event->button == 1 && self->description_.menu_on_left_click);
  if (opens_menu && !self->description_.menu.empty()) {
    // Passing the release event lets GTK place the menu at the pointer for that event.
    gtk_menu_popup_at_pointer(self->menu_.get(), reinterpret_cast<GdkEvent*>(event));
  }
  return TRUE;
}

void TrayIconHost::on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<TrayIconHost*>(data);
  // id is null only for a widget without the key, and every item built in the constructor carries
  // one.
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id != nullptr && self->description_.on_menu_event) {
    self->description_.on_menu_event(*self->app_, id);
  }
}

}  // namespace shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
