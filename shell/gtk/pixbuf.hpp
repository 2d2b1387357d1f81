#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/core/icon_rgba.hpp"
#include "shell/gtk/gobject_ref.hpp"

namespace shell::gtk {

// A pixbuf of a copy of `icon`'s pixels; empty when the picture is not valid. Main thread.
inline GObjectRef<GdkPixbuf> pixbuf_from(const IconRgba& icon) {
  if (!icon.valid()) return {};
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  return GObjectRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

}  // namespace shell::gtk
