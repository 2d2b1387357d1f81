#include "shell/gtk/tray_icon.hpp"

#include <string>

// GtkStatusIcon is deprecated in GTK 3 but is the one tray icon that reports a left-button
// release and can pop its menu up on both buttons.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk {

namespace {

constexpr const char* kItemIdKey = "shell-menu-item-id";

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

}  // namespace

Expected<std::unique_ptr<TrayIconHost>> TrayIconHost::create(TrayIcon description,
                                                             AppHandlePtr app) {
  using Result = std::unique_ptr<TrayIconHost>;
  if (description.width == 0 || description.height == 0 ||
      description.rgba.size() != std::size_t{description.width} * description.height * 4) {
    return unexpected<Result>("the tray icon's picture has " +
                              std::to_string(description.rgba.size()) + " bytes, not " +
                              std::to_string(description.width) + " x " +
                              std::to_string(description.height) + " RGBA pixels");
  }
  return Result(new TrayIconHost(std::move(description), std::move(app)));
}

TrayIconHost::TrayIconHost(TrayIcon description, AppHandlePtr app)
    : description_(std::move(description)), app_(std::move(app)) {
  GBytes* bytes = g_bytes_new(description_.rgba.data(), description_.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(description_.width),
      static_cast<int>(description_.height), static_cast<int>(description_.width * 4));
  g_bytes_unref(bytes);
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  gtk_status_icon_set_has_tooltip(icon_, FALSE);

  menu_ = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(menu_);
  for (const auto& item : description_.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(&TrayIconHost::on_item_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    gtk_widget_show(widget);
  }

  g_signal_connect(icon_, "button-press-event", G_CALLBACK(&TrayIconHost::on_button_press), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&TrayIconHost::on_button_release),
                   this);
  gtk_status_icon_set_visible(icon_, TRUE);
}

TrayIconHost::~TrayIconHost() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
  gtk_widget_destroy(GTK_WIDGET(menu_));
  g_object_unref(menu_);
}

bool TrayIconHost::embedded() const { return gtk_status_icon_is_embedded(icon_); }

std::optional<GdkRectangle> TrayIconHost::geometry() const {
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) return std::nullopt;
  return area;
}

void TrayIconHost::report(const TrayIconEvent& event) {
  if (description_.on_icon_event) description_.on_icon_event(*app_, event);
}

gboolean TrayIconHost::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<TrayIconHost*>(data);
  TrayIconEvent reported;
  reported.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::kDoubleClick
                                                   : TrayIconEvent::Kind::kClick;
  reported.button = button_of(event->button);
  reported.state = TrayIconEvent::ButtonState::kDown;
  self->report(reported);
  return TRUE;
}

gboolean TrayIconHost::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<TrayIconHost*>(data);
  TrayIconEvent reported;
  reported.kind = TrayIconEvent::Kind::kClick;
  reported.button = button_of(event->button);
  reported.state = TrayIconEvent::ButtonState::kUp;
  self->report(reported);

  const bool opens_menu =
      event->button == 3 || (event->button == 1 && self->description_.menu_on_left_click);
  if (opens_menu && !self->description_.menu.empty()) {
    gtk_menu_popup_at_pointer(self->menu_, reinterpret_cast<GdkEvent*>(event));
  }
  return TRUE;
}

void TrayIconHost::on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<TrayIconHost*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id != nullptr && self->description_.on_menu_event) {
    self->description_.on_menu_event(*self->app_, id);
  }
}

}  // namespace shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
