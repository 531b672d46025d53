#pragma once
// The fake cloud's TLS mode (OpenSSL): a server context from a certificate
// and key file, one TLS stream per connection, and a certificate for the
// loopback addresses made at test time. Nothing here is for production.
#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

#include "common/result.hpp"

namespace vrel::fake_cloud {

struct TlsFiles {
  std::string certificate_file;  // PEM
  std::string key_file;          // PEM
};

// A self-signed certificate (usable as its own CA file) for "localhost" and
// 127.0.0.1, and its key, written into `directory`.
Result<TlsFiles, std::string> make_loopback_certificate(const std::string& directory);

class TlsServer {
 public:
  static Result<std::shared_ptr<TlsServer>, std::string> create(const TlsFiles& files);
  ~TlsServer();
  void* context() const { return context_; }

 private:
  explicit TlsServer(void* context) : context_(context) {}
  void* context_;
};

class TlsStream {
 public:
  // The server's half of the handshake on a connected, blocking socket;
  // null when it fails.
  static std::unique_ptr<TlsStream> accept(const TlsServer& server, int fd);
  ~TlsStream();
  // As recv() and send(): bytes moved, 0 at the end, -1 on failure.
  ssize_t read(char* buffer, std::size_t size);
  ssize_t write(const char* bytes, std::size_t size);
  // Decrypted bytes already waiting (the socket may show nothing).
  bool pending() const;

 private:
  explicit TlsStream(void* ssl) : ssl_(ssl) {}
  void* ssl_;
};

}  // namespace vrel::fake_cloud
