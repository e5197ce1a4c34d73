#include "CertificateCreator.hpp"

#include <Inkora/Linux/unique_fd.hpp>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Inkora::skrib_capturo::service {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct FileClose {
  void operator()(FILE* p) const { std::fclose(p); }
};

// Only the oldest queued OpenSSL error is quoted; the whole queue is cleared so stale entries do
// not show up in a later failure.
[[noreturn]] void fail(const std::string& what) {
  std::string text = what;
  if (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  throw std::runtime_error(text);
}

void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject here; the "hash" subject key identifier reads the
  // subject's public key, so the key must be set before the extensions are added.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
    fail(std::string("cannot add the certificate extension ") + value);
}

void makeDirectoryOf(const std::string& path) {
  // Creates missing parents recursively with mode 0755: for "/a/b/key.pem" it makes "/a" and then
  // "/a/b"; a path with no slash, or only a leading one, needs nothing.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0)
    return;
  const std::string directory = path.substr(0, slash);
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0)
    return;
  makeDirectoryOf(directory);
  // EEXIST is tolerated in case the directory appeared between the stat and the mkdir.
  if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create the directory " + directory + ": " + std::strerror(errno));
}

} // namespace

void CertificateCreator::create(const std::string& path) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key)
    fail("cannot generate the key");

  std::unique_ptr<X509, X509Free> certificate(X509_new());
  // A version value of 2 means an X.509 v3 certificate, which the extensions require.
  if (!certificate || X509_set_version(certificate.get(), 2) != 1)
    fail("cannot create the certificate");
  unsigned char serialBytes[16];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1)
    fail("cannot make a serial number");
  // The serial is 16 random bytes read as big-endian; clearing the top bit keeps the integer
  // positive.
  serialBytes[0] &= 0x7F; // positive
  std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
    fail("cannot set the serial number");
  // Validity starts one hour in the past, so a client whose clock is slightly behind still accepts
  // the certificate, and it ends ValidityDays days from now.
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(ValidityDays) * 24 * 60 * 60))
    fail("cannot set the validity");
  // The issuer is set to the subject name, which makes the certificate self-signed.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Inkora Skrib bridge"),
                                 -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(certificate.get(), name) != 1)
    fail("cannot set the subject");
  if (X509_set_pubkey(certificate.get(), key.get()) != 1)
    fail("cannot set the public key");
  addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  addExtension(certificate.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
    fail("cannot sign the certificate");

  makeDirectoryOf(path);
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  // A leftover temporary is removed first because O_EXCL refuses an existing file; O_NOFOLLOW
  // refuses a symbolic link, and mode 0600 keeps the private key readable only by its owner.
  unique_fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600), std::nothrow);
  if (!fd)
    throw std::runtime_error("cannot create " + temporary + ": " + std::strerror(errno));
  std::unique_ptr<FILE, FileClose> file(::fdopen(fd.get(), "w"));
  if (!file)
    throw std::runtime_error("cannot open " + temporary + ": " + std::strerror(errno));
  // The descriptor is released only after fdopen succeeded; if fdopen fails, fd still owns the
  // descriptor and closes it.
  const int fileFd = fd.release(); // the stream owns it now
  // fsync after fflush puts the bytes on disk before the rename can expose the file.
  const bool written = PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                       PEM_write_X509(file.get(), certificate.get()) == 1 && std::fflush(file.get()) == 0 &&
                       ::fsync(fileFd) == 0;
  file.reset();
  if (!written) {
    ::unlink(temporary.c_str());
    fail("cannot write " + temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // errno is saved before unlink can overwrite it.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot replace " + path + ": " + std::strerror(error));
  }
}

} // namespace Inkora::skrib_capturo::service
