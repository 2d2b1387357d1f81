/*
 * Answers a request path from a table of Brotli-compressed assets. serve_asset looks the path up,
 * decodes the stored bytes with brotli_decompress and labels the body by mime_type_for. A missing
 * key gives 404, and a decode failure gives 500 with the error text as the body.
 */
#include "shell/assets/asset_server.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

#include "shell/core/ascii.hpp"

namespace shell::assets {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

// Module scripts load only when served as JavaScript, so the type of every file the page
// build produces must be right.
constexpr std::array kMimeTypes{
    MimeEntry{".html", "text/html"},        MimeEntry{".htm", "text/html"},
    MimeEntry{".js", "text/javascript"},    MimeEntry{".mjs", "text/javascript"},
    MimeEntry{".css", "text/css"},          MimeEntry{".svg", "image/svg+xml"},
    MimeEntry{".json", "application/json"}, MimeEntry{".map", "application/json"},
    MimeEntry{".png", "image/png"},         MimeEntry{".jpg", "image/jpeg"},
    MimeEntry{".jpeg", "image/jpeg"},       MimeEntry{".gif", "image/gif"},
    MimeEntry{".webp", "image/webp"},       MimeEntry{".ico", "image/vnd.microsoft.icon"},
    MimeEntry{".woff", "font/woff"},        MimeEntry{".woff2", "font/woff2"},
    MimeEntry{".ttf", "font/ttf"},          MimeEntry{".wasm", "application/wasm"},
    MimeEntry{".txt", "text/plain"},
};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last path segment is searched for a dot, so "/v1.2/app" has no extension instead of
  // ".2/app".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The extension keeps its dot and is compared ignoring ASCII case, so "logo.PNG" gets
    // image/png, while "a.tar.gz" is matched on ".gz" alone and falls back to bytes.
    const std::string_view extension = name.substr(dot);
    for (const auto& entry : kMimeTypes) {
      if (equals_ignoring_ascii_case(extension, entry.extension)) return entry.type;
    }
  }
  return "application/octet-stream";
}

Expected<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return Error("cannot create a Brotli decoder");

  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer;
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Whatever this call wrote (buffer.size() - available_out bytes) is kept before the result is
    // checked, so the 64 KiB buffer can be reused on the next round.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after a complete stream are refused rather than ignored.
      if (available_in != 0) return Error("data after the end of the Brotli stream");
      return out;
    }
    // The buffer filled up, so loop again with it emptied while the decoder still has output to
    // give.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      // All input was handed over at once, so a request for more means the stream ended early.
      return Error("the Brotli stream is cut short");
    }
    return Error(std::string("invalid Brotli stream: ") +
                 BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
  // Both "" and "/" become "/index.html" before the lookup and before the MIME type is chosen, so
  // they are served as text/html.
  if (path.empty() || path == "/") path = "/index.html";
  auto entry = table.find(path);
  if (entry == table.end()) return AssetResponse{404, "text/plain", "Not Found"};
  auto body = brotli_decompress(entry->second);
  if (!body) return AssetResponse{500, "text/plain", body.error()};
  return AssetResponse{200, std::string(mime_type_for(path)), std::move(*body)};
}

}  // namespace shell::assets
