#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace shell {

// A picture as raw pixels: 4 bytes a pixel (red, green, blue, alpha, not premultiplied), rows
// from the top down without padding. The bytes are borrowed: the context's icon is static data,
// and whatever is made from a picture (a window's icon, a tray's) keeps a copy of its own.
struct IconRgba {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Whether the bytes are width × height pixels exactly, and there is at least one.
  bool valid() const {
    return width != 0 && height != 0 && rgba.size() == std::size_t{width} * height * 4;
  }
};

}  // namespace shell
