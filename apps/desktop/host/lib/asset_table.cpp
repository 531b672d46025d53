/*
 * Serves the embedded front-end from a table of Brotli-compressed entries. A request path is cut
 * at its query, percent-decoded and turned into a short list of candidate keys; the first one that
 * is found and decompresses is returned with its media type and, for HTML, the content security
 * policy. Entries stay compressed in the table, so each request decompresses its own copy.
 */
#include "lib/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace vrel {

// The entries must already be sorted by key in byte order; nothing here sorts or checks them, and
// find() would miss keys otherwise.
AssetTable::AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {}

const AssetEntry* AssetTable::find(std::string_view key) const noexcept {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the one sought, which may be a different key, so
  // equality is still tested.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

namespace {

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(std::max<std::size_t>(stream.size(), 4096));
  std::array<std::uint8_t, 4096> buffer;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult result;
  // The decoder moves `next_in` and `avail_in` along while the output buffer is reused each turn:
  // 10,000 bytes come out as 4,096, 4,096 and 1,808. A truncated stream asks for more input, which
  // ends the loop and is refused below.
  do {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer.data(), next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // The stream must end exactly at its last byte.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return decompress(entry->data);
}

// "%2F" becomes 2 * 16 + 15 = 47, a slash, while a broken escape such as "%zz" stays as written.
// UTF-8 is repaired only at the end because one character can span several escapes, as in
// "%C3%A9".
std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  return text::repair_utf8(raw);
}

std::string_view media_type_for(std::string_view key) noexcept {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  };
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/v1.2/readme" has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = key.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (e.size() != ext.size()) continue;
      if (text::equals_ascii_case_insensitive(e, ext)) return type;
    }
  }
  return "application/octet-stream";
}

Result<ServedAsset, AssetNotFound> serve_asset(const AssetTable& table, std::string_view request_path) {
  // Cut before decoding, so an escaped "%3F" remains part of the path.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) decoded = "/index.html";

  // "/docs/" has become "/docs" by now and tries "/docs", "/docs.html", "/docs/index.html", then
  // the start page. That last candidate answers unknown paths, so the error below is reached only
  // when the start page cannot be served either.
  const std::string candidates[] = {decoded, decoded + ".html", decoded + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    auto bytes = table.get(key);
    if (!bytes) continue;
    // The type comes from the key that matched, not from the request, so "/docs" answered by
    // "/docs.html" is sent as HTML.
    ServedAsset served{key, std::string(media_type_for(key)), std::move(*bytes), {}};
    if (served.media_type.starts_with("text/html")) served.content_security_policy = kPageContentSecurityPolicy;
    return served;
  }
  return unexpected(AssetNotFound{decoded, "asset not found: " + decoded});
}

}  // namespace vrel
