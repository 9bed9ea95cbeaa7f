#include "certs.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

std::string ssl_error(const std::string& what) {
  char buf[256] = {0};
  unsigned long e = ERR_get_error();
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  return what + (e ? std::string(": ") + buf : std::string());
}

PkeyPtr make_key(KeyKind kind) {
  PkeyPtr key(kind == KeyKind::kRsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error(ssl_error("cannot generate a key"));
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error(ssl_error("cannot build a certificate extension"));
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zelvano Simulator"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* iss = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
  if (is_ca) {
    add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_ext(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), iss, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), iss, NID_authority_key_identifier, "keyid:always");
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0)
    throw std::runtime_error(ssl_error("cannot sign a certificate"));
  return cert;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

void write_pem(const std::filesystem::path& p, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(p.c_str(), "wb"));
  if (!f) throw std::runtime_error("cannot write " + p.string());
  bool ok = cert ? PEM_write_X509(f.get(), cert) == 1
                 : PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (!ok) throw std::runtime_error(ssl_error("cannot write " + p.string()));
}

X509Ptr read_cert(const std::filesystem::path& p) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(p.c_str(), "rb"));
  if (!f) throw std::runtime_error("cannot read " + p.string());
  X509Ptr c(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
  if (!c) throw std::runtime_error(ssl_error("not a PEM certificate: " + p.string()));
  return c;
}

PkeyPtr read_key(const std::filesystem::path& p) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(p.c_str(), "rb"));
  if (!f) throw std::runtime_error("cannot read " + p.string());
  PkeyPtr k(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
  if (!k) throw std::runtime_error(ssl_error("not a PEM private key: " + p.string()));
  return k;
}

}  // namespace

TlsIdentity load_or_create_identity(const std::filesystem::path& dir, KeyKind kind) {
  namespace fs = std::filesystem;
  const auto ca_path = dir / "ca.pem", cert_path = dir / "server.pem", key_path = dir / "server-key.pem";
  TlsIdentity id;
  if (fs::exists(ca_path) && fs::exists(cert_path) && fs::exists(key_path)) {
    id.ca = read_cert(ca_path);
    id.cert = read_cert(cert_path);
    id.key = read_key(key_path);
    if (X509_check_private_key(id.cert.get(), id.key.get()) != 1)
      throw std::runtime_error("server-key.pem does not belong to server.pem in " + dir.string());
    return id;
  }
  PkeyPtr ca_key = make_key(kind);
  id.ca = make_cert(ca_key.get(), "Zelvano Simulator CA", nullptr, ca_key.get(), true);
  id.key = make_key(kind);
  id.cert = make_cert(id.key.get(), "localhost", id.ca.get(), ca_key.get(), false);
  write_pem(ca_path, id.ca.get(), nullptr);
  write_pem(cert_path, id.cert.get(), nullptr);
  {
    // Created private before any byte of the key is written.
    std::unique_ptr<FILE, FileCloser> touch(std::fopen(key_path.c_str(), "wb"));
    if (!touch) throw std::runtime_error("cannot write " + key_path.string());
  }
  fs::permissions(key_path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  write_pem(key_path, nullptr, id.key.get());
  return id;
}

}  // namespace sim
