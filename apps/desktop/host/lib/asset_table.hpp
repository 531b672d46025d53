#pragma once
// The front-end compiled into the program: one brotli stream per file, keyed
// by URL path ("/index.html"), and the rules by which the page is served from
// it. Read-only; safe to use from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vrel {

struct AssetEntry {
  // "/" + the file's path inside the front-end folder.
  std::string_view key;
  // One complete brotli stream (window 22) ending at its last byte.
  std::span<const std::uint8_t> data;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be sorted by key bytes with no key twice; the referenced
  // bytes must outlive the table (the embedded table points into the program).
  explicit AssetTable(std::vector<AssetEntry> entries);

  // The entry stored under exactly `key`, or null. No allocation.
  const AssetEntry* find(std::string_view key) const noexcept;

  // The file's full bytes, or nothing when the key is missing or its stream
  // does not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // All entries, in key order.
  std::span<const AssetEntry> entries() const noexcept { return entries_; }

 private:
  std::vector<AssetEntry> entries_;
};

// The table linked into this program (lib/embedded_assets.hpp builds it).
AssetTable embedded_asset_table();

// The policy every page of the application is served with. Only the
// application's own script files run: no inline script, no event handler
// attribute, no javascript: address, no eval (the page needs none of them),
// so that nothing a document or a page script writes into the page can run
// as script, nor replace the page through a javascript: address.
inline constexpr std::string_view kPageContentSecurityPolicy = "script-src 'self'";

struct ServedAsset {
  std::string key;  // the entry that answered, after the fallbacks
  std::string media_type;
  std::vector<std::uint8_t> body;  // uncompressed; sent without Content-Encoding
  // kPageContentSecurityPolicy for a page (HTML); empty for anything else.
  std::string content_security_policy;
};

struct AssetNotFound {
  std::string path;     // the decoded request path
  std::string message;  // names the path
};

// Answers one request of the page. `request_path` is the URL's path (a query
// or fragment is ignored): one trailing "/" is removed, the rest
// percent-decoded (bad UTF-8 becomes U+FFFD); "" means "/index.html"; a
// missing path is tried with ".html", then with "/index.html" appended, then
// "/index.html" itself answers.
Result<ServedAsset, AssetNotFound> serve_asset(const AssetTable& table, std::string_view request_path);

// Percent-decodes `text`; malformed escapes stay as they are, invalid UTF-8
// becomes U+FFFD.
std::string percent_decode(std::string_view text);

// The media type for a key, chosen by its extension.
std::string_view media_type_for(std::string_view key) noexcept;

}  // namespace vrel
