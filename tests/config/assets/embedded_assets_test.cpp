/*
 * Checks the compressed asset table against the web build output on disk. The table's keys must be
 * exactly the built files, and each entry must Brotli-decompress to its file's bytes while being
 * smaller stored. The page must consist of one entry document, one script, one stylesheet and two
 * pictures. The entry document is parsed with libxml2's HTML parser to check its layout and that
 * each src or href names a table entry. The two pictures are parsed as SVG, and the default window
 * icon is compared byte by byte with reference pixels.
 */
#include "config/assets/embedded_assets.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  // A failed open is reported but not fatal. The failed stream then reads as an empty string,
  // which the caller's comparison will expose.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes one complete Brotli stream; nullopt if the stream is corrupt, truncated or followed
// by stray bytes.
std::optional<std::string> brotli_decompress(std::string_view compressed) {
  // The unique_ptr destroys the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  std::string plain;
  std::size_t available_in = compressed.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::uint8_t buffer[16384];
  // Each pass offers a fresh 16384-byte buffer and appends what the decoder wrote into it. For
  // example, 40000 plain bytes come out in passes of 16384, 16384 and 7232. NEEDS_MORE_OUTPUT
  // means the buffer filled, so another pass follows. Since all input is supplied at once,
  // NEEDS_MORE_INPUT means a truncated stream and, like an error, yields nullopt.
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The buffer size minus available_out is the number of bytes written in this pass.
    plain.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Success with input left over means bytes follow the end of the stream.
      if (available_in != 0) return std::nullopt;
      return plain;
    }
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

// A missing or undecodable entry is reported as a non-fatal failure and gives an empty string, so
// the caller's later checks still run.
std::string decompressed(std::string_view key) {
  const auto& table = config::embedded_assets();
  const auto it = table.find(key);
  if (it == table.end()) {
    ADD_FAILURE() << "no asset " << key;
    return {};
  }
  auto plain = brotli_decompress(it->second);
  if (!plain) {
    ADD_FAILURE() << key << " does not decompress";
    return {};
  }
  return *plain;
}

TEST(EmbeddedAssets, TableHoldsExactlyTheBuildOutputAndEveryEntryDecompressesToItsFile) {
  // The build output folder comes from a compile-time definition.
  const fs::path dist = SNIPFOLD_WEBAPP_DIST;
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      // A key is the path relative to the folder in forward-slash form with a leading slash, so
      // dist/assets/app.js becomes "/assets/app.js".
      files.insert("/" + entry.path().lexically_relative(dist).generic_string());
    }
  }
  std::set<std::string> keys;
  for (const auto& [key, bytes] : config::embedded_assets()) keys.emplace(key);
  EXPECT_EQ(keys, files);

  for (const auto& [key, bytes] : config::embedded_assets()) {
    SCOPED_TRACE(std::string(key));
    const auto plain = brotli_decompress(bytes);
    ASSERT_TRUE(plain.has_value());
    // substr(1) drops the leading slash so the key joins onto the folder as a relative path.
    EXPECT_EQ(*plain, read_file(dist / std::string(key).substr(1)));
    // The check is strict, so an entry stored at the same size as its file also fails.
    EXPECT_LT(bytes.size(), plain->size()) << "stored bigger than plain";
  }
}

TEST(EmbeddedAssets, PageIsOneEntryDocumentOneScriptOneStylesheetAndTwoPictures) {
  std::vector<std::string> scripts;
  std::vector<std::string> stylesheets;
  std::set<std::string> others;
  for (const auto& [key, bytes] : config::embedded_assets()) {
    const std::string name(key);
    // Only .js and .css files under /assets/ count as scripts and stylesheets. Every other key,
    // wherever it lives, must be one of the three names below.
    if (name.starts_with("/assets/") && name.ends_with(".js")) {
      scripts.push_back(name);
    } else if (name.starts_with("/assets/") && name.ends_with(".css")) {
      stylesheets.push_back(name);
    } else {
      others.insert(name);
    }
  }
  EXPECT_EQ(scripts.size(), 1u);
  EXPECT_EQ(stylesheets.size(), 1u);
  EXPECT_EQ(others, (std::set<std::string>{"/favicon.svg", "/index.html", "/logo.svg"}));
}

TEST(EmbeddedAssets, MissingKeyIsNotFound) {
  EXPECT_EQ(config::embedded_assets().count("/missing.html"), 0u);
  // Lookup is exact, so a key without its leading slash is not found.
  EXPECT_EQ(config::embedded_assets().count("index.html"), 0u);
}

// The entry document as a tree, parsed by libxml2's HTML parser.
class EntryDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    // The raw text is kept in text_ because the first test checks how it begins. The parse turns
    // off network access and libxml2's error and warning output. If the ASSERT below fails, the
    // test body is skipped.
    text_ = decompressed("/index.html");
    doc_.reset(htmlReadMemory(text_.data(), static_cast<int>(text_.size()), "index.html", "UTF-8",
                              HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    ASSERT_NE(doc_, nullptr);
  }

  static std::vector<xmlNode*> element_children(xmlNode* parent) {
    std::vector<xmlNode*> out;
    // Only element nodes are kept, so whitespace text and comments between tags are skipped. A
    // null parent gives an empty list.
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
      if (n->type == XML_ELEMENT_NODE) out.push_back(n);
    }
    return out;
  }

  static std::string name_of(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
  }

  static std::optional<std::string> attribute(xmlNode* node, const char* name) {
    // xmlHasProp is checked first so that an absent attribute gives nullopt while one with an
    // empty value gives an empty string.
    if (!xmlHasProp(node, reinterpret_cast<const xmlChar*>(name))) return std::nullopt;
    // xmlGetProp returns a string the caller owns. It is copied into out and then released with
    // xmlFree.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
  }

  static std::string text_of(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return out;
  }

  // Returns the first element child with that name, or null when there is none.
  xmlNode* child(xmlNode* parent, const char* name) {
    for (xmlNode* n : element_children(parent)) {
      if (name_of(n) == name) return n;
    }
    return nullptr;
  }

  // Walks the siblings and recurses into each element's children, so references come out in
  // document order, with src before href on the same element.
  static void collect_references(xmlNode* node, std::vector<std::string>& out) {
    for (; node; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      for (const char* name : {"src", "href"}) {
        if (auto value = attribute(node, name)) out.push_back(*value);
      }
      collect_references(node->children, out);
    }
  }

  std::string text_;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_{nullptr, xmlFreeDoc};
};

TEST_F(EntryDocument, FollowsTheLayoutOfTheEntryDocument) {
  EXPECT_TRUE(text_.starts_with("<!doctype html>\n")) << text_.substr(0, 40);

  xmlNode* html = xmlDocGetRootElement(doc_.get());
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(name_of(html), "html");
  EXPECT_EQ(attribute(html, "lang"), "en");

  xmlNode* head = child(html, "head");
  ASSERT_NE(head, nullptr);
  const auto items = element_children(head);
  std::vector<std::string> names;
  for (xmlNode* n : items) names.push_back(name_of(n));
  // The checks below index the head's children by position, so this ASSERT must pass for them to
  // be meaningful.
  ASSERT_EQ(names, (std::vector<std::string>{"meta", "link", "meta", "title", "script", "link"}));

  EXPECT_EQ(attribute(items[0], "charset"), "UTF-8");
  EXPECT_EQ(attribute(items[1], "rel"), "icon");
  EXPECT_EQ(attribute(items[1], "type"), "image/svg+xml");
  EXPECT_EQ(attribute(items[1], "href"), "/favicon.svg");
  EXPECT_EQ(attribute(items[2], "name"), "viewport");
  EXPECT_EQ(attribute(items[2], "content"), "width=device-width, initial-scale=1.0");
  EXPECT_EQ(text_of(items[3]), "Snipfold");
  EXPECT_EQ(attribute(items[4], "type"), "module");
  EXPECT_TRUE(attribute(items[4], "crossorigin").has_value());
  EXPECT_TRUE(attribute(items[4], "src").value_or("").starts_with("/assets/"));
  EXPECT_EQ(attribute(items[5], "rel"), "stylesheet");
  EXPECT_TRUE(attribute(items[5], "crossorigin").has_value());
  EXPECT_TRUE(attribute(items[5], "href").value_or("").starts_with("/assets/"));

  xmlNode* body = child(html, "body");
  ASSERT_NE(body, nullptr);
  const auto content = element_children(body);
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(name_of(content[0]), "div");
  EXPECT_EQ(attribute(content[0], "id"), "root");
  // The root element must have no children at all, not even whitespace.
  EXPECT_EQ(content[0]->children, nullptr);
}

TEST_F(EntryDocument, EveryReferenceResolvesToAnEntryAndLogoIsNeverReferenced) {
  std::vector<std::string> references;
  collect_references(xmlDocGetRootElement(doc_.get()), references);
  // The three references are the icon link, the script and the stylesheet checked in the head.
  ASSERT_EQ(references.size(), 3u);
  for (const auto& reference : references) {
    EXPECT_EQ(config::embedded_assets().count(reference), 1u) << reference;
  }

  // No file of the page names the unreferenced picture, so the page never requests it.
  ASSERT_EQ(config::embedded_assets().count("/logo.svg"), 1u);
  for (const auto& [key, bytes] : config::embedded_assets()) {
    if (key == "/logo.svg") continue;
    // The search runs on decompressed text, so a mention anywhere in a file counts, not only one
    // in an attribute.
    EXPECT_EQ(decompressed(key).find("logo.svg"), std::string::npos) << key;
  }
}

TEST(EmbeddedAssets, PicturesAreWellFormedSvg) {
  for (const char* key : {"/favicon.svg", "/logo.svg"}) {
    SCOPED_TRACE(key);
    const std::string svg = decompressed(key);
    // The XML parser is used rather than the HTML one so that the root's namespace is recorded and
    // can be checked.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(svg.data(), static_cast<int>(svg.size()), key, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    ASSERT_NE(doc, nullptr);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
    ASSERT_NE(root->ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href), "http://www.w3.org/2000/svg");
  }
}

TEST(DefaultWindowIcon, IsTheSixteenPixelImageOfTheApplicationIconAsTopDownRgba) {
  const auto icon = config::default_window_icon_rgba();
  ASSERT_EQ(icon.size(), 1024u);

  // Reference pixels decoded from icons/icon.ico by icoutils and ImageMagick at build time.
  const std::string reference = read_file(SNIPFOLD_REFERENCE_ICON_RGBA);
  ASSERT_EQ(reference.size(), 1024u);
  // ASSERT stops at the first differing byte. Each pixel takes 4 bytes and each 16-pixel row takes
  // 64, so byte 69 is pixel 17, row 1, channel G.
  for (std::size_t i = 0; i < icon.size(); ++i) {
    ASSERT_EQ(icon[i], static_cast<std::uint8_t>(reference[i]))
        << "pixel " << i / 4 << " (row " << i / 64 << "), channel "
        << "RGBA"[i % 4];
  }

  // A real picture rather than an empty one: the centre pixel is opaque.
  EXPECT_EQ(icon[(8 * 16 + 8) * 4 + 3], 255);
}

}  // namespace
