/*
 * Builds X.509 certificates with OpenSSL and passes them between calls as PEM text, so no OpenSSL
 * object outlives the call that made it. NewCert fills in the common fields, the two Make
 * functions add issuer, extensions and signature, and ToPem stores the result. MakeTestLeaf parses
 * the CA's PEM again to sign with it, so the CA has to be made first.
 */
#include "tests/support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>

#include "tests/support/web_server.h"

namespace orv::test {
namespace {

// Free must return void to fit the template, so BioPtr uses BIO_free_all; BIO_free returns an int.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256")); }

// The BIO keeps ownership of the bytes `data` points at, so they are copied out before the caller
// frees it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Both texts are complete in memory before `out` is touched, so a failure leaves it unchanged. The
// key is written without encryption.
bool ToPem(X509* cert, EVP_PKEY* key, TestIdentity* out) {
  BioPtr c(BIO_new(BIO_s_mem()));
  BioPtr k(BIO_new(BIO_s_mem()));
  if (!c || !k || PEM_write_bio_X509(c.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(k.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return false;
  }
  out->cert = BioText(c.get());
  out->key = BioText(k.get());
  return true;
}

// These BIOs read directly from the strings in `in` without copying, so `in` must stay alive and
// unchanged until both parses are done.
bool FromPem(const TestIdentity& in, CertPtr* cert, KeyPtr* key) {
  BioPtr c(BIO_new_mem_buf(in.cert.data(), static_cast<int>(in.cert.size())));
  BioPtr k(BIO_new_mem_buf(in.key.data(), static_cast<int>(in.key.size())));
  if (!c || !k) return false;
  cert->reset(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
  key->reset(PEM_read_bio_PrivateKey(k.get(), nullptr, nullptr, nullptr));
  return *cert && *key;
}

// `value` is in OpenSSL's extension syntax, such as "critical,CA:FALSE". For a self-signed
// certificate, `issuer` and `cert` are the same object.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext appends a copy, so `ext` is freed here whether or not that worked.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// The result still lacks issuer, extensions and signature, which the caller adds. Days count from
// now: -1 and 365 make it valid from 86400 seconds ago until 365 days ahead.
CertPtr NewCert(EVP_PKEY* key, const std::string& common_name, long from_days, long to_days) {
  static std::atomic<long> serial{1};
  CertPtr cert(X509_new());
  if (!cert) return cert;
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  // The counter keeps serials apart for certificates made within the same second.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial.fetch_add(1) + static_cast<long>(::time(nullptr)));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_days * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), to_days * 86400L);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

}  // namespace

bool MakeTestCa(const std::string& common_name, TestIdentity* ca) {
  KeyPtr key = NewKey();
  if (!key) return false;
  CertPtr cert = NewCert(key.get(), common_name, -1, 365);
  if (!cert) return false;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  // The signature covers the extensions, so signing comes last; X509_sign returns the signature's
  // size, or 0 on failure. "hash" is computed from the public key that NewCert has already set.
  if (!AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return false;
  }
  return ToPem(cert.get(), key.get(), ca);
}

bool MakeTestLeaf(const TestIdentity& ca, const LeafSpec& spec, TestIdentity* leaf) {
  CertPtr ca_cert;
  KeyPtr ca_key;
  if (!FromPem(ca, &ca_cert, &ca_key)) return false;
  KeyPtr key = NewKey();
  if (!key) return false;
  const std::string common_name = spec.names.empty() ? "test server" : spec.names[0];
  CertPtr cert = NewCert(key.get(), common_name, spec.valid_from_days, spec.valid_to_days);
  if (!cert) return false;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  std::string alt;
  for (const std::string& n : spec.names) alt += (alt.empty() ? "DNS:" : ",DNS:") + n;
  for (const std::string& a : spec.addresses) alt += (alt.empty() ? "IP:" : ",IP:") + a;
  if ((!alt.empty() && !AddExtension(cert.get(), ca_cert.get(), NID_subject_alt_name, alt)) ||
      !AddExtension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth") ||
      X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) {
    return false;
  }
  return ToPem(cert.get(), key.get(), leaf);
}

bool WriteIdentity(const TestIdentity& identity, const std::string& dir, const std::string& stem) {
  return WriteFile(dir + "/" + stem + ".crt", identity.cert) && WriteFile(dir + "/" + stem + ".key", identity.key);
}

}  // namespace orv::test
