#pragma once
// Owning handles for the OpenSSL objects this server keeps, and the text of
// the last OpenSSL error for messages.
#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace KestravaBase::LocalWorkspace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// "<what>: <OpenSSL's reason>", emptying OpenSSL's error queue of this thread.
std::string OpenSslError(const std::string& what);

// The PEM text a memory BIO holds.
std::string BioText(BIO* bio);

}  // namespace KestravaBase::LocalWorkspace
