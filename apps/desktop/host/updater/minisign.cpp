/*
 * Reads minisign public key and signature files and checks data against them with OpenSSL. Both
 * kinds start the same way: file_text decodes the outer Base64, lines_of cuts the text into lines,
 * and the line with the key or signature is decoded again and read at fixed offsets.
 * verify_minisign then compares the key ids and checks two signatures with ed25519_verify, first
 * the trusted comment's, then the data's; both must match.
 */
#include "updater/minisign.hpp"

#include "common/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace vrel::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it is the signed text, so the cut must
// fall exactly here.
constexpr std::string_view kTrusted = "trusted comment: ";
// Counted in Base64 characters before decoding: 65536 of them stand for at most 49152 bytes.
constexpr std::size_t kMaxFileText = 64 * 1024;

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The lines of a file's text, each without its line end ("\n" or "\r\n"),
// the last one with or without it. Blank lines at the end are dropped: the
// minisign tool reads only the lines it needs, so a file that went through
// an editor or a transfer often ends in one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the text, which must outlive them. "a\r\nb\n\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && is_blank(lines.back())) lines.pop_back();
  return lines;
}

Result<std::string, std::string> file_text(std::string_view base64_file, const char* what) {
  if (base64_file.size() > kMaxFileText) return unexpected(std::string(what) + " is too long");
  auto bytes = decode_strict_base64(base64_file);
  if (!bytes) return unexpected(std::string(what) + " is not Base64");
  return std::string(bytes->begin(), bytes->end());
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// A key that OpenSSL refuses or a failed set-up gives false, just as a mismatch does.
bool ed25519_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL takes the message in one call
  // only.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; a mismatch gives 0 and other errors may give negative values, which a
  // plain truth test would accept.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

Result<MinisignPublicKey, std::string> parse_public_key(std::string_view base64_file) {
  auto text = file_text(base64_file, "the public key");
  if (!text) return unexpected(text.error());
  auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return unexpected(std::string("the public key is not a minisign public key file"));
  auto raw = decode_strict_base64(lines[1]);
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  if (!raw || raw->size() != 42) return unexpected(std::string("the public key line is not a minisign key"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return unexpected(std::string("the public key is not an Ed25519 key"));
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<void, std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view base64_signature,
                                          const MinisignPublicKey& key) {
  auto text = file_text(base64_signature, "the signature");
  if (!text) return unexpected(text.error());
  auto lines = lines_of(*text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return unexpected(std::string("the signature is not a minisign signature file"));
  auto signature = decode_strict_base64(lines[1]);
  auto global = decode_strict_base64(lines[3]);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature, which therefore starts at offset
  // 10.
  if (!signature || signature->size() != 74) return unexpected(std::string("the signature line does not decode"));
  if (!global || global->size() != 64) return unexpected(std::string("the global signature does not decode"));

  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!prehashed && !legacy) return unexpected(std::string("the signature algorithm is unknown"));
  // The id gives a clearer error for a wrong key; the signature checks below are what decide.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2))
    return unexpected(std::string("the signature was made with another key"));
  std::span<const std::uint8_t, 64> signature_bytes(signature->data() + 10, 64);

  // The trusted comment first: it is what the signer vouched for.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // lines_of has already cut the line end, so a file with "\r\n" gives the same bytes as one with
  // "\n".
  std::vector<std::uint8_t> covered(signature_bytes.begin(), signature_bytes.end());
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key, covered, std::span<const std::uint8_t, 64>(global->data(), 64)))
    return unexpected(std::string("the trusted comment's signature does not match"));

  if (legacy) {
    if (!ed25519_verify(key, data, signature_bytes)) return unexpected(std::string("the signature does not match"));
    return {};
  }
  std::array<std::uint8_t, 64> digest{};
  unsigned int digest_length = 0;
  // The length is compared too, so that exactly 64 bytes of hash go on as the signed message.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &digest_length, EVP_blake2b512(), nullptr) != 1 ||
      digest_length != digest.size())
    return unexpected(std::string("the file's hash could not be computed"));
  if (!ed25519_verify(key, digest, signature_bytes)) return unexpected(std::string("the signature does not match"));
  return {};
}

}  // namespace vrel::updater
