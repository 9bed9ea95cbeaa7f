#include "test_tls.hpp"

#include "temp_folder.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace zelvano::test {
namespace {

// RSA: Wine's TLS refuses some valid P-256 signatures, and the same servers serve the Windows transport.
EVP_PKEY* new_key() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)); }

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 30);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, iss, NID_basic_constraints, "CA:FALSE");
    add_ext(cert, iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert, iss, NID_ext_key_usage, "serverAuth");
    add_ext(cert, iss, NID_authority_key_identifier, "keyid");
  }
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

void write_pem(const std::filesystem::path& p, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(p.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + p.string());
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestPki::TestPki(TestPki&& other) noexcept
    : dir(std::move(other.dir)),
      ca_pem(std::move(other.ca_pem)),
      cert_pem(std::move(other.cert_pem)),
      key_pem(std::move(other.key_pem)) {
  other.dir.clear();
}

TestPki::~TestPki() {
  if (dir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

TestPki make_test_pki(const std::string& common_name) {
  TestPki pki;
  pki.dir = make_temp_folder("zelvano-pki");
  pki.ca_pem = pki.dir / "ca.pem";
  pki.cert_pem = pki.dir / "server.pem";
  pki.key_pem = pki.dir / "server.key";
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "Zelvano Test CA", nullptr, nullptr, 1, true);
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, common_name.c_str(), ca, ca_key, 2, false);
  write_pem(pki.ca_pem, ca, nullptr);
  write_pem(pki.cert_pem, cert, nullptr);
  write_pem(pki.key_pem, nullptr, key);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return pki;
}

const TestPki& shared_test_pki() {
  // Made once per test program (RSA keys take a while, and most servers need no identity of their
  // own); its folder goes when the program ends.
  static const TestPki pki = make_test_pki();
  return pki;
}

}  // namespace zelvano::test
