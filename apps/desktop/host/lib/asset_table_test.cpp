/*
 * Checks exact lookup, brotli decoding, the request fallback chain, percent-decoding and media
 * types, first over small tables built in memory and then over the table linked into the program.
 * The in-memory tests compress short texts into a fixture that owns the bytes, so the table's
 * views stay valid as long as the fixture lives. The last two tests compare the embedded table
 * with the front-end build folder on disk and check that its page can run under the script policy.
 */
#include "lib/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace {

using vrel::AssetEntry;
using vrel::AssetTable;

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // In and out: the encoder reads the buffer's capacity from it and writes back the stream's
  // length, which the resize then cuts to. Left uncut, the spare bytes would count as data after
  // the stream's end.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A table over streams that the fixture owns.
struct Fixture {
  // Owns the keys and bytes that the table only points at. Map nodes do not move when others are
  // inserted, so the views hold; a copied Fixture would have a table still pointing into the
  // source's map.
  std::map<std::string, std::vector<std::uint8_t>> streams;
  AssetTable table;

  explicit Fixture(std::map<std::string, std::string> files, std::map<std::string, std::vector<std::uint8_t>> raw = {}) {
    for (auto& [key, content] : files) streams[key] = brotli(content);
    // Stored without compression, so a test can plant bytes that are no valid stream; a key also
    // present in `files` is overwritten.
    for (auto& [key, bytes] : raw) streams[key] = bytes;
    std::vector<AssetEntry> entries;
    // Walking the map yields keys in byte order with none twice, which is what the AssetTable
    // constructor requires.
    for (auto& [key, data] : streams) entries.push_back({key, data});
    table = AssetTable(std::move(entries));
  }
};

Fixture site() {
  return Fixture({{"/index.html", "<page>"},
                  {"/docs.html", "<docs>"},
                  {"/guide/index.html", "<guide>"},
                  {"/assets/app-x1.js", "js"},
                  {"/a b.css", "spaced"},
                  {"/caf\xC3\xA9.txt", "accent"},
                  {"/brand/vrel-office-mark.png", "png"}});
}

TEST(AssetTable, FindsExactlyItsOwnKeys) {
  Fixture f = site();
  // Compares addresses, not contents: find must return the table's own element.
  for (const AssetEntry& entry : f.table.entries()) EXPECT_EQ(f.table.find(entry.key), &entry) << entry.key;
  // Near misses on each side of real keys: shortened, lengthened, other case, no leading slash. ""
  // sorts before the first key and "/zzz" after the last, so both ends of the order are tried.
  // "/guide" misses because the fallbacks belong to serve_asset, not to find.
  for (std::string_view miss : {"", "/", "index.html", "/index.htm", "/index.html ", "/INDEX.html", "/index.html/",
                                "/guide", "/assets/app-x1.j", "/zzz"})
    EXPECT_EQ(f.table.find(miss), nullptr) << miss;
  EXPECT_EQ(text_of(*f.table.get("/guide/index.html")), "<guide>");
  EXPECT_FALSE(f.table.get("/nothing").has_value());
}

TEST(AssetTable, EntriesComeInKeyOrder) {
  Fixture f = site();
  auto entries = f.table.entries();
  ASSERT_EQ(entries.size(), 7u);
  // Strictly less, so a repeated key fails as well as a wrong order.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].key, entries[i].key);
}

TEST(AssetTable, ServesByTheFallbackChain) {
  Fixture f = site();
  struct Case {
    std::string_view request, key, body;
  };
  // "/docs/" loses its slash, misses as "/docs" and answers as "/docs.html". "/guide" also misses
  // "/guide.html" before "/guide/index.html" answers. "/missing/page" misses all three and ends at
  // "/index.html".
  const Case cases[] = {
      {"/", "/index.html", "<page>"},
      {"", "/index.html", "<page>"},
      {"/index.html", "/index.html", "<page>"},
      {"/docs", "/docs.html", "<docs>"},
      {"/docs/", "/docs.html", "<docs>"},
      {"/guide", "/guide/index.html", "<guide>"},
      {"/guide/", "/guide/index.html", "<guide>"},
      {"/missing/page", "/index.html", "<page>"},
      {"/assets/app-x1.js/", "/assets/app-x1.js", "js"},
      {"/assets/app-x1.js?v=2#top", "/assets/app-x1.js", "js"},
      {"/assets/app-x1.js#frag", "/assets/app-x1.js", "js"},
      {"/a%20b.css", "/a b.css", "spaced"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "accent"},
      {"/caf%c3%a9.txt", "/caf\xC3\xA9.txt", "accent"},
      {"/%69ndex.html", "/index.html", "<page>"},
  };
  for (const Case& c : cases) {
    auto served = vrel::serve_asset(f.table, c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(text_of(served->body), c.body) << c.request;
  }
}

TEST(AssetTable, PagesAndOnlyPagesCarryThePolicy) {
  Fixture f = site();
  // "/missing/page" belongs here because the policy follows the entry that answered,
  // "/index.html", not the path asked for.
  for (std::string_view request : {"/", "/docs", "/guide/", "/missing/page"}) {
    auto served = vrel::serve_asset(f.table, request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(served->content_security_policy, "script-src 'self'") << request;
  }
  for (std::string_view request : {"/assets/app-x1.js", "/a%20b.css", "/caf%C3%A9.txt"}) {
    auto served = vrel::serve_asset(f.table, request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(served->content_security_policy, "") << request;
  }
}

TEST(AssetTable, NotFoundNamesThePathWhenThePageItselfIsMissing) {
  Fixture f(std::map<std::string, std::string>{{"/only.js", "x"}});
  // With no "/index.html" in the table even the last fallback fails. The error carries the path
  // after the slash is removed and "%20" decoded, hence "/some where".
  auto served = vrel::serve_asset(f.table, "/some%20where/");
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().path, "/some where");
  EXPECT_NE(served.error().message.find("/some where"), std::string::npos);
}

TEST(AssetTable, ABrokenStreamReadsAsMissing) {
  auto good = brotli("fine content, long enough to matter");
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 3);
  // A complete stream followed by one extra byte: decoding must end exactly at the entry's last
  // byte, not merely succeed.
  auto trailing = good;
  trailing.push_back(0x00);
  Fixture f({{"/index.html", "<page>"}}, {{"/garbage.js", {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02}},
                                          {"/truncated.js", truncated},
                                          {"/trailing.js", trailing},
                                          {"/empty.js", {}}});
  for (std::string_view key : {"/garbage.js", "/truncated.js", "/trailing.js", "/empty.js"}) {
    EXPECT_NE(f.table.find(key), nullptr) << key;
    EXPECT_FALSE(f.table.get(key).has_value()) << key;
    // Serving then moves on down the chain and ends at the page.
    auto served = vrel::serve_asset(f.table, key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_EQ(served->key, "/index.html") << key;
  }
}

TEST(AssetTable, ABrokenPageLeavesNothingToServe) {
  // The page is itself the last fallback, so when its stream does not decode there is nothing
  // further to try.
  Fixture f(std::map<std::string, std::string>{}, {{"/index.html", {1, 2, 3}}});
  EXPECT_FALSE(vrel::serve_asset(f.table, "/").has_value());
}

TEST(AssetTable, LargeFilesDecodeWhole) {
  std::string big;
  // The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int. The text comes to
  // roughly 978,000 digits, so output returned only in part would show.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 100003);
  Fixture f(std::map<std::string, std::string>{{"/index.html", big}});
  EXPECT_EQ(text_of(*f.table.get("/index.html")), big);
}

TEST(PercentDecode, DecodesAndRepairs) {
  struct Case {
    std::string_view in, out;
  };
  // Malformed escapes stay as text, while bad UTF-8 is replaced per ill-formed piece. "%E2%82" is
  // a cut-off but valid beginning and gives one U+FFFD; "%ED%A0%80" encodes a surrogate, where no
  // byte pair is a valid beginning, and gives three. In "%C3%28" the "(" survives because it is a
  // character of its own.
  const Case cases[] = {
      {"/plain", "/plain"},
      {"%41%42", "AB"},
      {"%2F", "/"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%", "%"},
      {"a%2", "a%2"},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3%28", "\xEF\xBF\xBD("},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%E2%82x", "\xEF\xBF\xBDx"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"\xFF" "raw", "\xEF\xBF\xBDraw"},
  };
  for (const Case& c : cases) EXPECT_EQ(vrel::percent_decode(c.in), c.out) << c.in;
}

TEST(MediaTypes, ByExtension) {
  struct Case {
    std::string_view key, type;
  };
  // "/X.PNG" shows that case is ignored, and "/dir.v2/noext" that a dot in a folder name does not
  // start an extension.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-BtE1M56s.js", "text/javascript; charset=utf-8"},
      {"/assets/x.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"/brand/vrel-office-mark.png", "image/png"},
      {"/fonts/KaTeX_Main-Regular.woff2", "font/woff2"},
      {"/fonts/KaTeX_Main-Regular.woff", "font/woff"},
      {"/fonts/KaTeX_Main-Regular.ttf", "font/ttf"},
      {"/x.svg", "image/svg+xml"},
      {"/x.json", "application/json"},
      {"/X.PNG", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/noext", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(vrel::media_type_for(c.key), c.type) << c.key;
}

// The table linked into the program holds every file of the front-end build,
// byte for byte, and nothing else.
TEST(EmbeddedAssets, EveryFrontEndFileDecodesByteIdentical) {
  namespace fs = std::filesystem;
  AssetTable table = vrel::embedded_asset_table();
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(VREL_DIST_DIR)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // generic_string writes "/" between folders on every platform, matching the form of the
    // table's keys.
    std::string key = "/" + fs::relative(item.path(), VREL_DIST_DIR).generic_string();
    std::ifstream in(item.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto got = table.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    // A plain comparison, so a mismatch names the key instead of printing both byte arrays.
    EXPECT_TRUE(*got == expected) << key;
  }
  // Each file was found above under its own key, so equal counts mean the table holds no entry
  // beyond them.
  EXPECT_EQ(table.entries().size(), files);
  EXPECT_NE(table.find("/index.html"), nullptr);
  EXPECT_NE(table.find("/brand/vrel-office-mark.png"), nullptr);
}

// The page is served with script-src 'self': a script written into the page
// itself, or an event handler attribute, would not run.
TEST(EmbeddedAssets, ThePageHoldsNoScriptOfItsOwn) {
  auto page = vrel::embedded_asset_table().get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html(page->begin(), page->end());
  static const std::regex script_tag(R"(<script\b[^>]*>)", std::regex::icase);
  std::size_t scripts = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script_tag); it != std::sregex_iterator(); ++it) {
    ++scripts;
    EXPECT_NE(it->str().find(" src=\"/"), std::string::npos) << "a script without a file of the page's own: " << it->str();
  }
  // Without a single script tag the loop above would pass without checking anything.
  EXPECT_GT(scripts, 0u);
  // The whitespace before "on" keeps names such as "icon=" from matching. The search covers the
  // whole text, not just tags, so prose like " one =" would fail it too.
  EXPECT_FALSE(std::regex_search(html, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase))) << "an event handler attribute";
  EXPECT_EQ(html.find("javascript:"), std::string::npos);
}

}  // namespace
