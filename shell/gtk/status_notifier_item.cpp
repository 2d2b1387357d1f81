/*
 * Publishes a tray icon on the session bus: the item object answers hosts' property reads and
 * method calls, a dbusmenu server exports the GTK menu, and the item asks the watcher to register
 * it under its bus name. Registration waits until the bus name is settled (acquired, or lost and
 * replaced by the connection's unique name) and a watcher is present. Whichever callback completes
 * that pair calls register_when_ready. The watcher's answer, or its vanishing, goes through
 * set_registered to the on_registration callback. The destructor cancels any registration call in
 * flight before the item goes.
 */
#include "shell/gtk/status_notifier_item.hpp"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <atomic>
#include <span>
#include <string_view>

namespace shell::gtk {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Introspection data for the registered object: GDBus dispatches calls and property reads to the
// vtable against these method and property declarations.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed once, on first use, and kept for the life of the program; the node declares a single
// interface, so index 0 is the item's.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node->interfaces[0];
}

// An empty array of (width, height, bytes) pixmaps, the answer for every pixmap property other
// than IconPixmap; each call builds a new value for the getter to return.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The protocol's pixels are ARGB32 in network byte order: alpha, red, green, blue.
std::vector<std::uint8_t> argb_of(std::span<const std::uint8_t> rgba) {
  // The output has the input's size; if the length is not a multiple of 4, the loop stops at the
  // last full pixel and the trailing 1 to 3 bytes stay zero.
  std::vector<std::uint8_t> argb(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    // Example: RGBA bytes 10 20 30 255 become ARGB bytes 255 10 20 30.
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

// A synchronous call that blocks until the bus daemon answers; a failed call counts as no owner.
bool name_has_owner(GDBusConnection* connection, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned;
}

}  // namespace

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(Description description,
                                                               Callbacks callbacks) {
  auto connection =
      GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!connection) return nullptr;
  // Built with new, because the constructor is private and make_unique cannot reach it.
  return std::unique_ptr<StatusNotifierItem>(
      new StatusNotifierItem(std::move(connection), std::move(description), std::move(callbacks)));
}

// argb_ is built from description_ after the move, which works only because description_ is
// declared before argb_; reordering the members would convert a moved-from picture.
StatusNotifierItem::StatusNotifierItem(GObjectRef<GDBusConnection> connection,
                                       Description description, Callbacks callbacks)
    : connection_(std::move(connection)),
      description_(std::move(description)),
      callbacks_(std::move(callbacks)),
      argb_(argb_of(description_.picture.rgba)),
      cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {
  description_.picture.rgba = {};  // not the item's to keep: it has the ARGB copy
  GDBusConnection* bus = connection_.get();
  // Static, because GDBus uses the vtable for as long as the object stays registered; each item
  // tells the callbacks apart by passing itself as user data.
  static const GDBusInterfaceVTable kVTable = {
      &StatusNotifierItem::on_method_call, &StatusNotifierItem::on_get_property, nullptr, {}};
  // Registered before the bus name is owned, so a host that calls in as soon as the name appears
  // finds the object in place.
  object_id_ = g_dbus_connection_register_object(bus, kObjectPath, item_interface(), &kVTable, this,
                                                 nullptr, nullptr);

  // The dbusmenu server follows the menu's items as they change and activates them on "clicked".
  menu_server_ = GObjectRef<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
  auto root = GObjectRef<DbusmenuMenuitem>::adopt(
      dbusmenu_gtk_parse_menu_structure(GTK_WIDGET(description_.menu)));
  dbusmenu_server_set_root(menu_server_.get(), root.get());

  // Hosts expect one name per item: org.kde.StatusNotifierItem-<pid>-<n>.
  static std::atomic<int> count{0};
  // Example: the second item made by process 4242 is org.kde.StatusNotifierItem-4242-2; the atomic
  // counter starts at 1 and keeps the names of one process's items distinct.
  bus_name_ =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  // Checked synchronously because the watch below reports only later, from the main loop, while
  // TrayIconHost::create reads this answer right after construction.
  watcher_at_start_ = name_has_owner(bus, kWatcherName);
  // With DO_NOT_QUEUE, a name that another connection holds produces on_name_lost right away
  // instead of a place in the queue.
  own_id_ = g_bus_own_name_on_connection(
      bus, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      &StatusNotifierItem::on_name_acquired, &StatusNotifierItem::on_name_lost, this, nullptr);
  // The watch also reports the watcher's current state once it starts, so a watcher that is
  // already present arrives through on_watcher_appeared as well.
  watch_id_ = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &StatusNotifierItem::on_watcher_appeared,
      &StatusNotifierItem::on_watcher_vanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelling first makes any registration call in flight end with the cancellation error. Then
  // the name callbacks that carry this pointer are stopped, and only after that is the object
  // withdrawn.
  g_cancellable_cancel(cancellable_.get());
  cancellable_.reset();
  g_bus_unwatch_name(watch_id_);
  g_bus_unown_name(own_id_);
  g_dbus_connection_unregister_object(connection_.get(), object_id_);
  // Its menu leaves the bus before the flush below.
  menu_server_.reset();
  // The watcher drops the item once its name is gone; the name goes with this message.
  g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

// Only Activate, SecondaryActivate and ContextMenu reach a callback; Scroll, and any method whose
// callback is empty, get an empty reply and do nothing more.
void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string_view name = method;
  gint32 x = 0;
  gint32 y = 0;
  // Scroll's arguments are (is), not (ii), so they are never read; every other method of the
  // interface takes two ints.
  if (name != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: a handler may end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const Callbacks& callbacks = self->callbacks_;
  if (name == "Activate" && callbacks.on_activate) {
    callbacks.on_activate();
  } else if (name == "SecondaryActivate" && callbacks.on_secondary_activate) {
    callbacks.on_secondary_activate();
  } else if (name == "ContextMenu" && callbacks.on_context_menu) {
    callbacks.on_context_menu(x, y);
  }
}

// Each property except Id, IconPixmap and Menu has a fixed answer; an unknown name fails with
// UnknownProperty and a null result.
GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*,
                                              const char*, const char* property, GError** error,
                                              gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->description_.id.c_str());
  // No title, as there is no tooltip: hosts show the title in place of an empty tooltip.
  if (name == "Title") return g_variant_new_string("");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return self->icon_pixmap();
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  // The picture comes as pixels alone: no icon names and no theme folder of its own.
  if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" ||
      name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  // The tuple is icon name, icon pixmaps, title and description, all empty.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "", "");
  // FALSE tells hosts that a click activates the item rather than only opening the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// Built anew on each read from argb_. The width and height come from description_.picture, whose
// pixel bytes were cleared while its dimensions were kept.
GVariant* StatusNotifierItem::icon_pixmap() const {
  // fixed_array copies the bytes, so argb_ stays the item's own.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", static_cast<gint32>(description_.picture.width),
                                   static_cast<gint32>(description_.picture.height), bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->name_ready_ = true;
  self->register_when_ready();
}

void StatusNotifierItem::on_name_lost(GDBusConnection* connection, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // A null or closed connection means the bus itself is gone, so there is nothing to register
  // against.
  if (connection == nullptr || g_dbus_connection_is_closed(connection)) return;
  // Someone else holds the name: the watchers take the connection's own name as well.
  self->bus_name_ = g_dbus_connection_get_unique_name(connection);
  self->name_ready_ = true;
  self->register_when_ready();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*,
                                             gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcher_present_ = true;
  self->register_when_ready();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcher_present_ = false;
  // The watcher's registry went with it; a watcher that appears later gets a fresh registration
  // through on_watcher_appeared.
  self->set_registered(false);
}

void StatusNotifierItem::register_when_ready() {
  // Each callback that sets one of the two flags calls here, so the request goes out from
  // whichever arrives last, and again each time a watcher reappears.
  if (!name_ready_ || !watcher_present_) return;
  // Asynchronous and tied to cancellable_, so the destructor can stop the reply before it reaches
  // the item.
  g_dbus_connection_call(connection_.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                         &StatusNotifierItem::on_registered, this);
}

void StatusNotifierItem::on_registered(GObject* connection, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
  // Only the destructor cancels, so on cancellation data points at an item that is gone and must
  // not be touched.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // A watcher that refuses the item counts as none.
  static_cast<StatusNotifierItem*>(data)->set_registered(reply != nullptr);
}

// The callback runs on every call without comparing with the previous value;
// TrayIconHost::show_status_icon drops the repeats itself.
void StatusNotifierItem::set_registered(bool registered) {
  registered_ = registered;
  if (callbacks_.on_registration) callbacks_.on_registration(registered);
}

}  // namespace shell::gtk
