#pragma once
// Throwaway TLS identity of the simulator: a private CA and a loopback server certificate signed by it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace sim {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct TlsIdentity {
  X509Ptr ca;
  X509Ptr cert;
  PkeyPtr key;
};

// ECDSA P-256 by default. RSA for clients on Wine, whose TLS refuses valid P-256 signatures with a
// short r or s (about one start in 64 with a fresh identity).
enum class KeyKind { kEcdsa, kRsa };

// Loads ca.pem, server.pem and server-key.pem from dir when all three are there (whatever their key
// kind); otherwise makes a new CA and server certificate (SAN IP:127.0.0.1, DNS:localhost) of the given
// kind and writes them there. The CA's own key is never written: nobody can mint further certificates
// under this CA. Throws std::runtime_error with a readable reason.
TlsIdentity load_or_create_identity(const std::filesystem::path& dir, KeyKind kind = KeyKind::kEcdsa);

}  // namespace sim
