// Build step: packs every file of the front-end build into one blob of brotli
// streams and a sorted index, for linking into the program.
//
//   pack_assets <dist dir> <cache dir> <out blob> <out index .cpp>
//
// Quality 11 over the whole front-end takes tens of seconds, so each
// compressed stream is kept in the cache under the SHA-256 of its input and
// reused while the file is unchanged. The outputs are rewritten only when
// their content changes, so an unchanged front-end relinks nothing.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

struct Item {
  std::string key;  // "/" + path inside the folder
  fs::path file;
  std::vector<std::uint8_t> compressed;
};

bool read_file(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_if_changed(const fs::path& path, const std::string& content) {
  std::vector<std::uint8_t> old;
  if (read_file(path, old) && old.size() == content.size() &&
      std::equal(old.begin(), old.end(), content.begin(),
                 [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
    return true;
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

std::string sha256_hex(const std::vector<std::uint8_t>& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool compress(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, input.size(), input.data(), &size, out.data()))
    return false;
  out.resize(size);
  return true;
}

bool round_trips(const std::vector<std::uint8_t>& compressed, const std::vector<std::uint8_t>& original) {
  std::vector<std::uint8_t> out(original.size());
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(compressed.size(), compressed.data(), &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS)
    return false;
  return size == original.size() && out == original;
}

std::string escape(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: pack_assets <dist dir> <cache dir> <out blob> <out index>\n";
    return 2;
  }
  const fs::path dist = argv[1], cache = argv[2], blob_path = argv[3], index_path = argv[4];
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) {
    std::cerr << "pack_assets: " << dist << " is not a folder; build the front-end first\n";
    return 1;
  }
  fs::create_directories(cache, ec);

  std::vector<Item> items;
  for (auto it = fs::recursive_directory_iterator(dist, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), dist).generic_string();
    items.push_back({"/" + rel, it->path(), {}});
  }
  if (ec) {
    std::cerr << "pack_assets: cannot list " << dist << ": " << ec.message() << "\n";
    return 1;
  }
  // The table's order and its lookup rely on keys sorted by their bytes.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
  if (items.empty() || !std::binary_search(items.begin(), items.end(), Item{"/index.html", {}, {}},
                                           [](const Item& a, const Item& b) { return a.key < b.key; })) {
    std::cerr << "pack_assets: " << dist << " holds no index.html\n";
    return 1;
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<int> recompressed{0};
  std::mutex log_mutex;
  auto worker = [&] {
    for (std::size_t i; (i = next++) < items.size() && !failed;) {
      Item& item = items[i];
      std::vector<std::uint8_t> raw;
      if (!read_file(item.file, raw)) {
        std::lock_guard lock(log_mutex);
        std::cerr << "pack_assets: cannot read " << item.file << "\n";
        failed = true;
        return;
      }
      const fs::path cached = cache / (sha256_hex(raw) + ".q11w22.br");
      if (read_file(cached, item.compressed) && round_trips(item.compressed, raw)) continue;
      if (!compress(raw, item.compressed) || !round_trips(item.compressed, raw)) {
        std::lock_guard lock(log_mutex);
        std::cerr << "pack_assets: cannot compress " << item.file << "\n";
        failed = true;
        return;
      }
      ++recompressed;
      write_if_changed(cached, std::string(item.compressed.begin(), item.compressed.end()));
    }
  };
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (failed) return 1;

  std::string blob;
  std::ostringstream index;
  index << "// Generated by pack_assets from the front-end build. Do not edit.\n"
           "#include \"lib/embedded_assets.hpp\"\n\n"
           "extern \"C\" const unsigned char vrel_embedded_asset_blob[];\n\n"
           "namespace vrel {\nnamespace {\n"
           "struct Record { const char* key; unsigned key_size; unsigned long long offset; unsigned long long size; };\n"
           "constexpr Record kRecords[] = {\n";
  std::uint64_t raw_total = 0;
  for (const Item& item : items) {
    index << "  {\"" << escape(item.key) << "\", " << item.key.size() << "u, " << blob.size() << "ull, "
          << item.compressed.size() << "ull},\n";
    blob.append(item.compressed.begin(), item.compressed.end());
    raw_total += fs::file_size(item.file, ec);
  }
  index << "};\n}  // namespace\n\n"
           "AssetTable embedded_asset_table() {\n"
           "  std::vector<AssetEntry> entries;\n"
           "  entries.reserve(std::size(kRecords));\n"
           "  for (const Record& r : kRecords)\n"
           "    entries.push_back({std::string_view(r.key, r.key_size),\n"
           "                       std::span<const std::uint8_t>(vrel_embedded_asset_blob + r.offset, r.size)});\n"
           "  return AssetTable(std::move(entries));\n"
           "}\n\n}  // namespace vrel\n";

  if (!write_if_changed(blob_path, blob) || !write_if_changed(index_path, index.str())) {
    std::cerr << "pack_assets: cannot write the outputs\n";
    return 1;
  }
  std::cout << "pack_assets: " << items.size() << " files, " << raw_total << " -> " << blob.size() << " bytes, "
            << recompressed << " compressed anew\n";
  return 0;
}
