/*
 * Builds or loads the TLS identity the HTTPS listeners serve, and writes its certificate out as
 * PEM. Generate makes a P-256 key and a v3 certificate whose issuer is its own subject, signed
 * with that same key. Its extensions limit it to server authentication, and its alternative names
 * list every host and address given. Load instead reads a PEM certificate and key and checks that
 * they belong together. Both parts are held by shared_ptr with OpenSSL's free functions, so copies
 * of a TlsIdentity share them.
 */
#include "local-workspace/tls_certificate.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace KestravaBase::LocalWorkspace {
namespace {

// Builds one extension from OpenSSL's config-string syntax, with this certificate set as both
// subject and issuer, as a self-signed "hash" or "keyid:always" value needs. X509_add_ext stores a
// copy, so the built extension is freed whether or not the add succeeds.
void AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext)
    throw std::runtime_error(OpenSslError("cannot build the certificate extension " + value));
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (added != 1) throw std::runtime_error(OpenSslError("cannot add a certificate extension"));
}

// Picks a random 127-bit serial, so separately generated certificates are unlikely to share one.
void SetRandomSerial(X509* cert) {
  BIGNUM* serial = BN_new();
  const bool ok = serial && BN_rand(serial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  if (!ok) throw std::runtime_error(OpenSslError("cannot pick a certificate serial number"));
}

// Reads the whole file as bytes; `what` only names the file in the error message.
std::string ReadFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open the ") + what + " " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TlsIdentity::TlsIdentity(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key)
    : certificate_(std::move(certificate)), key_(std::move(key)) {}

TlsIdentity TlsIdentity::Generate(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses) {
  // The first DNS name becomes the common name, so at least one is required. The IP list may be
  // empty.
  if (dns_names.empty()) throw std::runtime_error("a certificate needs a host name");
  std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (!key) throw std::runtime_error(OpenSslError("cannot generate the TLS key"));
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  if (!cert) throw std::runtime_error(OpenSslError("cannot create the certificate"));

  X509* x = cert.get();
  X509_set_version(x, X509_VERSION_3);
  SetRandomSerial(x);
  // Starting validity an hour in the past lets a client whose clock runs up to an hour behind
  // still accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 365L * 24 * 3600);
  X509_set_pubkey(x, key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Kestrava local workspace"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(dns_names.front().c_str()), -1,
                             -1, 0);
  // Setting the issuer to the subject name, together with signing by its own key below, makes the
  // certificate self-signed.
  X509_set_issuer_name(x, name);

  std::string alt_names;
  for (const auto& dns : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) alt_names += ",IP:" + ip;
  AddExtension(x, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(x, NID_key_usage, "critical,digitalSignature");
  AddExtension(x, NID_ext_key_usage, "serverAuth");
  AddExtension(x, NID_subject_key_identifier, "hash");
  AddExtension(x, NID_authority_key_identifier, "keyid:always");
  AddExtension(x, NID_subject_alt_name, alt_names);

  // X509_sign returns the signature length, so 0 is the only failure.
  if (X509_sign(x, key.get(), EVP_sha256()) == 0)
    throw std::runtime_error(OpenSslError("cannot sign the certificate"));
  return TlsIdentity(std::move(cert), std::move(key));
}

// Both files are read before any parsing, so a missing file is reported by its path first. The key
// is read as in FromPem, with an empty password, so encrypted keys are refused.
TlsIdentity TlsIdentity::Load(const std::string& certificate_path, const std::string& key_path) {
  const std::string cert_pem = ReadFile(certificate_path, "certificate");
  const std::string key_pem = ReadFile(key_path, "TLS key");
  BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  std::shared_ptr<X509> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr),
                             X509_free);
  if (!cert) throw std::runtime_error(OpenSslError(certificate_path + " holds no PEM certificate"));
  std::shared_ptr<EVP_PKEY> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, const_cast<char*>("")),
      EVP_PKEY_free);
  if (!key)
    throw std::runtime_error(OpenSslError(key_path + " holds no unencrypted PEM private key"));
  // The parser accepts a key from a different pair, so comparing here reports the mismatch at
  // start rather than when the servers use it.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    throw std::runtime_error(OpenSslError(key_path + " is not the key of " + certificate_path));
  }
  return TlsIdentity(std::move(cert), std::move(key));
}

// Encodes into a memory BIO and returns its contents as text.
std::string TlsIdentity::CertificatePem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate_.get()) != 1) {
    throw std::runtime_error(OpenSslError("cannot write the certificate"));
  }
  return BioText(bio.get());
}

void TlsIdentity::WriteCertificate(const std::string& path) const {
  // The temporary file sits next to the target, and the process id in its name keeps two processes
  // from sharing it. The rename then replaces the target in one step. On any failure the temporary
  // file is removed, and the error names the final path.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << CertificatePem();
    if (!out.flush()) {
      std::remove(temporary.c_str());
      throw std::runtime_error("cannot write the certificate file " + path);
    }
  }
  ::chmod(temporary.c_str(), 0644);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw std::runtime_error("cannot write the certificate file " + path);
  }
}

}  // namespace KestravaBase::LocalWorkspace
