/*
 * Tests that a URI counts as local only with the asset scheme and the exact host localhost, in any
 * case and with any path, query or fragment. Ports, user info, longer hosts, other schemes and
 * opaque forms are all refused. asset_scheme_for lowercases a name and is expected to give "app"
 * for both "my app" and "https".
 */
#include "shell/assets/origin.hpp"

#include <gtest/gtest.h>

namespace shell::assets {
namespace {

TEST(Origin, OnlyTheAssetSchemeOnLocalhostIsLocal) {
  EXPECT_TRUE(is_local_uri("snipfold://localhost/index.html", "snipfold"));
  EXPECT_TRUE(is_local_uri("snipfold://localhost", "snipfold"));
  EXPECT_TRUE(is_local_uri("SNIPFOLD://LOCALHOST/?x#y", "snipfold"));
  for (const char* remote :
       {"http://localhost/index.html", "snipfold://localhost.evil.example/",
        "snipfold://localhost:8080/", "snipfold://user@localhost/", "snipfold://other/",
        "snipfolds://localhost/", "snipfold:localhost/", "about:blank", ""}) {
    EXPECT_FALSE(is_local_uri(remote, "snipfold")) << remote;
  }
  EXPECT_EQ(asset_scheme_for("Snipfold"), "snipfold");
  EXPECT_EQ(asset_scheme_for("my app"), "app");
  EXPECT_EQ(asset_scheme_for("https"), "app");
  EXPECT_EQ(local_url("snipfold", "index.html"), "snipfold://localhost/index.html");
}

}  // namespace
}  // namespace shell::assets
