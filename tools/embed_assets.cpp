// Build-time generator of the C++ sources that carry the page and the default window icon.
//
//   snipfold-embed-assets assets DIST_DIR OUT.cpp
//       compresses every file below DIST_DIR with Brotli into a table keyed by "/" followed by
//       the file's path relative to DIST_DIR.
//   snipfold-embed-assets window-icon ICON.ico OUT.cpp
//       takes the 16 x 16 32-bit bitmap of ICON.ico and writes its pixels as top-down RGBA.

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes only when the content differs, so an unchanged page does not recompile the table.
void write_file_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    const Bytes old = read_file(path);
    if (std::string_view(reinterpret_cast<const char*>(old.data()), old.size()) == content) return;
  }
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

Bytes brotli_compress(const Bytes& plain) {
  Bytes out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t out_size = out.size();
  if (out_size == 0 ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), plain.data(), &out_size, out.data())) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

// A C++ string literal for any byte string; octal escapes cannot run into the next character.
std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_byte_array(std::ostringstream& out, std::string_view name, const Bytes& bytes) {
  out << "alignas(16) constexpr unsigned char " << name << "["
      << std::max<std::size_t>(bytes.size(), 1) << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", bytes[i]);
    out << buf;
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n\n";
}

struct Asset {
  std::string key;
  Bytes plain;
  Bytes compressed;
};

int embed_assets(const fs::path& dist, const fs::path& out_path) {
  if (!fs::is_directory(dist)) throw std::runtime_error(dist.string() + " is not a directory");

  std::vector<Asset> assets;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    Asset asset;
    asset.key = "/" + entry.path().lexically_relative(dist).generic_string();
    asset.plain = read_file(entry.path());
    asset.compressed = brotli_compress(asset.plain);
    assets.push_back(std::move(asset));
  }
  if (assets.empty()) throw std::runtime_error(dist.string() + " holds no files");
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });

  std::ostringstream out;
  out << "// Generated at build time from the page build's output. Do not edit.\n\n"
         "#include \"config/assets/embedded_assets.hpp\"\n\n"
         "namespace config {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << ": " << assets[i].compressed.size() << " bytes stored, "
        << assets[i].plain.size() << " bytes plain\n";
    write_byte_array(out, "kAsset" + std::to_string(i), assets[i].compressed);
  }
  out << "std::string_view bytes_of(const unsigned char* data, std::size_t size) {\n"
         "  return {reinterpret_cast<const char*>(data), size};\n}\n\n"
         "}  // namespace\n\n"
         "const shell::AssetTable& embedded_assets() {\n"
         "  static const shell::AssetTable table{\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "      {" << cpp_string_literal(assets[i].key) << ", bytes_of(kAsset" << i << ", "
        << assets[i].compressed.size() << ")},\n";
  }
  out << "  };\n  return table;\n}\n\n}  // namespace config\n";
  write_file_if_changed(out_path, out.str());

  for (const auto& asset : assets) {
    std::cout << asset.key << ": " << asset.compressed.size() << " stored, " << asset.plain.size()
              << " plain\n";
  }
  return 0;
}

std::uint32_t read_le(const Bytes& data, std::size_t offset, std::size_t width) {
  if (offset + width > data.size()) throw std::runtime_error("icon file is truncated");
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{data[offset + i]} << (8 * i);
  return value;
}

constexpr int kIconSide = 16;
constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;

// Finds the 16 x 16 image of an .ico file and turns its bottom-up BGRA rows into top-down RGBA.
std::array<std::uint8_t, kIconBytes> window_icon_pixels(const Bytes& ico) {
  if (read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1) {
    throw std::runtime_error("not an icon file");
  }
  const std::uint32_t count = read_le(ico, 4, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t dir = 6 + 16 * std::size_t{i};
    if (read_le(ico, dir, 1) != kIconSide || read_le(ico, dir + 1, 1) != kIconSide) continue;
    const std::size_t size = read_le(ico, dir + 8, 4);
    const std::size_t image = read_le(ico, dir + 12, 4);
    if (image + size > ico.size()) throw std::runtime_error("icon image lies outside the file");

    const std::uint32_t header_size = read_le(ico, image, 4);
    const auto width = static_cast<std::int32_t>(read_le(ico, image + 4, 4));
    // The height of an icon bitmap covers the colour rows and the mask rows below them.
    const auto height = static_cast<std::int32_t>(read_le(ico, image + 8, 4));
    const std::uint32_t bit_count = read_le(ico, image + 14, 2);
    const std::uint32_t compression = read_le(ico, image + 16, 4);
    if (header_size < 40 || width != kIconSide ||
        (height != 2 * kIconSide && height != kIconSide) || bit_count != 32 || compression != 0) {
      throw std::runtime_error("the 16 x 16 icon image is not an uncompressed 32-bit bitmap");
    }
    const std::size_t pixels = image + header_size;
    if (pixels + kIconBytes > image + size) throw std::runtime_error("icon bitmap is truncated");

    std::array<std::uint8_t, kIconBytes> rgba{};
    for (int row = 0; row < kIconSide; ++row) {
      const std::size_t src_row = pixels + std::size_t(kIconSide - 1 - row) * kIconSide * 4;
      for (int col = 0; col < kIconSide; ++col) {
        const std::size_t src = src_row + std::size_t(col) * 4;
        const std::size_t dst = (std::size_t(row) * kIconSide + col) * 4;
        rgba[dst + 0] = ico[src + 2];
        rgba[dst + 1] = ico[src + 1];
        rgba[dst + 2] = ico[src + 0];
        rgba[dst + 3] = ico[src + 3];
      }
    }
    return rgba;
  }
  throw std::runtime_error("the icon file has no 16 x 16 image");
}

int embed_window_icon(const fs::path& ico_path, const fs::path& out_path) {
  const auto rgba = window_icon_pixels(read_file(ico_path));
  std::ostringstream out;
  out << "// Generated at build time from the 16 x 16 image of the application icon. Do not "
         "edit.\n\n"
         "#include \"config/assets/embedded_assets.hpp\"\n\n"
         "namespace config {\nnamespace {\n\n";
  write_byte_array(out, "kDefaultWindowIcon", Bytes(rgba.begin(), rgba.end()));
  out << "}  // namespace\n\n"
         "std::span<const std::uint8_t, 1024> default_window_icon_rgba() {\n"
         "  return std::span<const std::uint8_t, 1024>(kDefaultWindowIcon);\n}\n\n"
         "}  // namespace config\n";
  write_file_if_changed(out_path, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "assets") return embed_assets(args[1], args[2]);
    if (args.size() == 3 && args[0] == "window-icon") return embed_window_icon(args[1], args[2]);
    std::cerr << "usage: snipfold-embed-assets assets DIST_DIR OUT.cpp\n"
                 "       snipfold-embed-assets window-icon ICON.ico OUT.cpp\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "snipfold-embed-assets: " << e.what() << "\n";
    return 1;
  }
}
