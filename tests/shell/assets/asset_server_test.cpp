/*
 * Tests serve_asset over a table of Brotli-compressed entries built by TestAssets. A present key
 * answers 200 with the decompressed body and a MIME type taken from its extension, and "/" serves
 * "/index.html". Absent keys, and keys without a leading slash, answer 404, while entries that do
 * not decode answer 500. mime_type_for is expected to match extensions without regard to case and
 * to look only at the last path segment.
 */
#include "shell/assets/asset_server.hpp"

#include <gtest/gtest.h>

#include "test_assets.hpp"

namespace shell::assets {
namespace {

TEST(AssetServer, ServesDecompressedEntriesWithTheirTypes) {
  testing::TestAssets assets;
  assets.add("/index.html", "<!doctype html>");
  assets.add("/assets/index-CD-Ulj0e.js", std::string(200000, 'x'));  // more than one buffer
  assets.add("/assets/index-DkdU_jt2.css", "body{}");
  assets.add("/favicon.svg", "<svg/>");

  AssetResponse index = serve_asset(assets.table(), "/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.mime_type, "text/html");
  EXPECT_EQ(index.body, "<!doctype html>");
  EXPECT_EQ(serve_asset(assets.table(), "/").body, "<!doctype html>");

  AssetResponse script = serve_asset(assets.table(), "/assets/index-CD-Ulj0e.js");
  EXPECT_EQ(script.mime_type, "text/javascript");
  EXPECT_EQ(script.body.size(), 200000u);
  EXPECT_EQ(serve_asset(assets.table(), "/assets/index-DkdU_jt2.css").mime_type, "text/css");
  EXPECT_EQ(serve_asset(assets.table(), "/favicon.svg").mime_type, "image/svg+xml");

  EXPECT_EQ(serve_asset(assets.table(), "/logo.svg").status, 404);
  EXPECT_EQ(serve_asset(assets.table(), "index.html").status, 404);  // keys begin with "/"
}

TEST(AssetServer, BrokenEntriesAreServerErrors) {
  // These entries are stored raw rather than compressed through TestAssets. Both are expected to
  // give 500, which is distinct from the 404 of a missing key.
  AssetTable table{{"/cut.js", std::string_view("\x1b\x10\x00\x00", 4)}, {"/junk.js", "junk"}};
  EXPECT_EQ(serve_asset(table, "/cut.js").status, 500);
  EXPECT_EQ(serve_asset(table, "/junk.js").status, 500);
}

TEST(AssetServer, MimeTypes) {
  EXPECT_EQ(mime_type_for("/a/b.MJS"), "text/javascript");
  EXPECT_EQ(mime_type_for("/font.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/noextension"), "application/octet-stream");
  // Here ".js" belongs to a directory name, not to the file, so the file has no extension and gets
  // the fallback type.
  EXPECT_EQ(mime_type_for("/dir.js/file"), "application/octet-stream");
}

}  // namespace
}  // namespace shell::assets
