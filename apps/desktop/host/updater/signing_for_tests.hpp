#pragma once
// Test fixtures made at test time with the minisign tool: a key pair in a
// fresh folder and signatures of files, as the feed and the settings carry
// them (Base64 of the whole file). No key is kept anywhere else.
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vrel::updater::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Runs minisign with `args`, its output discarded; throws when it fails.
inline void minisign(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>("minisign")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execvp("minisign", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("minisign failed (is it installed?)");
}

inline std::filesystem::path fresh_folder(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

struct TestKey {
  std::filesystem::path secret_file;
  std::string public_base64;  // Base64 of the public key file
  std::string public_file_text;
};

inline TestKey make_key(const std::filesystem::path& folder, const std::string& name = "key") {
  TestKey key{folder / (name + ".key"), {}, {}};
  const auto pub = folder / (name + ".pub");
  minisign({"-G", "-W", "-p", pub.string(), "-s", key.secret_file.string()});
  key.public_file_text = read_file(pub);
  key.public_base64 = base64(key.public_file_text);
  return key;
}

// The signature file's text for `file`.
inline std::string sign_text(const TestKey& key, const std::filesystem::path& file, bool legacy = false,
                             const std::string& trusted_comment = "") {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> args{"-S", "-s", key.secret_file.string(), "-x", sig, "-m", file.string()};
  if (legacy) args.insert(args.begin() + 1, "-l");
  if (!trusted_comment.empty()) {
    args.push_back("-t");
    args.push_back(trusted_comment);
  }
  minisign(args);
  return read_file(sig);
}

inline std::string sign(const TestKey& key, const std::filesystem::path& file, bool legacy = false) {
  return base64(sign_text(key, file, legacy));
}

}  // namespace vrel::updater::testing
