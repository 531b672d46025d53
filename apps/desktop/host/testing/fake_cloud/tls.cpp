/*
 * Puts TLS on already connected sockets with OpenSSL, using a certificate that it can also make
 * itself. A PEM pair written to disk is loaded into one SSL_CTX, and each accepted connection gets
 * its own SSL made from that context. The classes hold these handles as void pointers, so the
 * casts back to OpenSSL types stay here. Setup failures come back as text, while a failed
 * handshake gives null and a failed read or write gives -1.
 */
#include "testing/fake_cloud/tls.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace vrel::fake_cloud {
namespace {

// ERR_get_error takes the oldest entry off the calling thread's queue, so call this on the thread
// that failed, before other OpenSSL work.
std::string openssl_error(const char* what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::string(what) + ": " + text;
}

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here. The "hash" key identifier is computed from
  // the subject's public key, so that key must be set first.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not it succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

Result<TlsFiles, std::string> make_loopback_certificate(const std::string& directory) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return unexpected(openssl_error("key"));
  X509* cert = X509_new();
  std::string failure;
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::rand() & 0x7fffffff) + 1);
  // Starting an hour back tolerates a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // Signing comes last because the signature covers the names, dates and extensions set before it.
  if (!add_extension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
      !add_extension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(cert, NID_subject_key_identifier, "hash") || X509_sign(cert, key, EVP_sha256()) == 0)
    failure = openssl_error("certificate");
  TlsFiles files{directory + "/loopback-cert.pem", directory + "/loopback-key.pem"};
  if (failure.empty()) {
    FILE* out = std::fopen(files.certificate_file.c_str(), "w");
    if (!out || PEM_write_X509(out, cert) != 1) failure = "writing " + files.certificate_file;
    if (out) std::fclose(out);
  }
  if (failure.empty()) {
    FILE* out = std::fopen(files.key_file.c_str(), "w");
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    if (!out || PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
      failure = "writing " + files.key_file;
    if (out) std::fclose(out);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!failure.empty()) return unexpected(failure);
  return files;
}

Result<std::shared_ptr<TlsServer>, std::string> TlsServer::create(const TlsFiles& files) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return unexpected(openssl_error("context"));
  // The certificate goes in first; loading the key then also fails if the two do not match.
  if (SSL_CTX_use_certificate_chain_file(ctx, files.certificate_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::string why = openssl_error("certificate or key");
    SSL_CTX_free(ctx);
    return unexpected(why);
  }
  return std::shared_ptr<TlsServer>(new TlsServer(ctx));
}

// SSL objects hold their own reference to the context, so open streams may outlive the server.
TlsServer::~TlsServer() { SSL_CTX_free(static_cast<SSL_CTX*>(context_)); }

std::unique_ptr<TlsStream> TlsStream::accept(const TlsServer& server, int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(server.context()));
  if (!ssl) return nullptr;
  // The descriptor stays the caller's to close; SSL_free leaves it open.
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  return std::unique_ptr<TlsStream>(new TlsStream(ssl));
}

TlsStream::~TlsStream() { SSL_free(static_cast<SSL*>(ssl_)); }

ssize_t TlsStream::read(char* buffer, std::size_t size) {
  const int n = SSL_read(static_cast<SSL*>(ssl_), buffer, static_cast<int>(size));
  if (n > 0) return n;
  // SSL_get_error consults the thread's error queue, so it must run before the queue is cleared.
  // Only a proper TLS close yields 0; a connection cut without one yields -1.
  const int error = SSL_get_error(static_cast<SSL*>(ssl_), n);
  ERR_clear_error();
  return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

ssize_t TlsStream::write(const char* bytes, std::size_t size) {
  const int n = SSL_write(static_cast<SSL*>(ssl_), bytes, static_cast<int>(size));
  if (n > 0) return n;
  ERR_clear_error();
  return -1;
}

// Reading a 100-byte record into a 40-byte buffer leaves 60 bytes here that polling the socket
// would not reveal.
bool TlsStream::pending() const { return SSL_pending(static_cast<SSL*>(ssl_)) > 0; }

}  // namespace vrel::fake_cloud
