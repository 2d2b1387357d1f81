#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>

#include "shell/core/app_context.hpp"
#include "shell/gtk/gobject_ref.hpp"

namespace shell::gtk {

// A pixbuf of `icon`'s RGBA pixels (8 bits a channel, rows without padding); empty when the
// pixels do not fill width × height. Main thread.
inline GObjectRef<GdkPixbuf> pixbuf_from(const IconRgba& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return {};
  }
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  return GObjectRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

}  // namespace shell::gtk
