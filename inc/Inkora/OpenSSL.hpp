#pragma once

#include <Inkora/Export.h>

#include <Inkora/noncopyable.hpp>
#include <Inkora/unique_handle.hpp>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <system_error>

/// A thin layer over OpenSSL's libcrypto and libssl that keeps OpenSSL's
/// headers out of the SDK's public headers: tag types stand for OpenSSL's
/// structures, owners free what they hold, and free functions with
/// OpenSSL's names take the owners.
namespace Inkora::OpenSSL {

// Tag types: never defined; a pointer to one is OpenSSL's pointer.
struct BIGNUM_;
struct DH_;
struct RSA_;
struct EVP_PKEY_;
struct X509_;
struct X509_NAME_;
struct asn1_string_st_;
using ASN1_INTEGER_ = asn1_string_st_;
using ASN1_TIME_ = asn1_string_st_;
struct EVP_MD_;
struct AES_KEY_;
struct BIO_;
struct BIO_METHOD_;
struct SSL_CTX_;
struct SSL_METHOD_;
struct SSL_;
struct X509_STORE_CTX_;

// ---- errors ----

class INKORA_API error_category : public std::error_category {
public:
  const char* name() const noexcept override;
  std::string message(int ev) const override;
};

INKORA_API const std::error_category& openssl_error_category();

/// An OpenSSL failure: the code from OpenSSL's error queue (taken from the
/// calling thread's queue when not given) and an optional context.
class INKORA_API error : public std::system_error {
public:
  error();
  explicit error(const char* what);
  explicit error(unsigned long code);
  error(unsigned long code, const char* what);
};

class INKORA_API LoaderError : public std::runtime_error {
public:
  LoaderError();
};

/// Refuses construction when the libraries cannot be used. On Linux they
/// are linked, so it never refuses.
class INKORA_API Loader {
public:
  Loader();
  static bool isLoaded();
};

namespace Threading {
/// Thread set-up for the OpenSSL generation in use: nothing to do.
INKORA_API void thread_setup();
} // namespace Threading

// ---- re-exported constants ----

constexpr int BIO_CB_FREE = 1;
constexpr int BIO_CB_READ = 2;
constexpr int BIO_CB_WRITE = 3;
constexpr int BIO_CB_PUTS = 4;
constexpr int BIO_CB_GETS = 5;
constexpr int BIO_CB_CTRL = 6;
constexpr int BIO_CB_RETURN = 0x80;
constexpr unsigned long RSA_F4 = 0x10001;
constexpr int RSA_PKCS1_PADDING = 1;
constexpr int RSA_NO_PADDING = 3;
constexpr int RSA_PKCS1_OAEP_PADDING = 4;
constexpr int MBSTRING_FLAG = 0x1000;
constexpr int MBSTRING_UTF8 = 0x1000;
constexpr int MBSTRING_ASC = 0x1001;
constexpr int SSL_VERIFY_NONE = 0;
constexpr int SSL_VERIFY_PEER = 1;
constexpr int SSL_VERIFY_FAIL_IF_NO_PEER_CERT = 2;
constexpr int SSL_VERIFY_CLIENT_ONCE = 4;

/// Fills memory in a way the compiler keeps: for wiping key material.
INKORA_API void memset_s(void* p, int value, size_t n) noexcept;

// ---- owners ----

#define INKORA_OPENSSL_TRAIT(Trait, Tag)                                                                            \
  struct INKORA_API Trait {                                                                                         \
    static Tag* invalid() noexcept { return nullptr; }                                                              \
    static bool is_valid(Tag* p) noexcept { return p != nullptr; }                                                  \
    static void close(Tag* p) noexcept;                                                                             \
    [[noreturn]] static void throw_invalid_handle_exception();                                                      \
  }

INKORA_OPENSSL_TRAIT(BIGNUM_BN_free_trait, BIGNUM_);
INKORA_OPENSSL_TRAIT(DH_DH_free_trait, DH_);
INKORA_OPENSSL_TRAIT(RSA_RSA_free_trait, RSA_);
INKORA_OPENSSL_TRAIT(EVP_PKEY_free_trait, EVP_PKEY_);
INKORA_OPENSSL_TRAIT(X509_free_trait, X509_);
INKORA_OPENSSL_TRAIT(BIO_BIO_free_trait, BIO_);
INKORA_OPENSSL_TRAIT(SSL_SSL_free_trait, SSL_);

#undef INKORA_OPENSSL_TRAIT

class INKORA_API BIGNUM : public unique_handle<BIGNUM_*, BIGNUM_BN_free_trait> {
public:
  BIGNUM();                          ///< BN_new
  explicit BIGNUM(BIGNUM_* adopted); ///< takes ownership
  BIGNUM(BIGNUM&&) noexcept = default;
  BIGNUM& operator=(BIGNUM&&) noexcept = default;
  /// Gives up ownership (for OpenSSL functions that take it over).
  BIGNUM_* move() noexcept { return release(); }
};

class INKORA_API DH : public unique_handle<DH_*, DH_DH_free_trait> {
public:
  DH(); ///< DH_new
};

class INKORA_API RSA : public unique_handle<RSA_*, RSA_RSA_free_trait> {
public:
  RSA(); ///< RSA_new
};

class INKORA_API EVP_PKEY : public unique_handle<EVP_PKEY_*, EVP_PKEY_free_trait> {
public:
  EVP_PKEY(); ///< EVP_PKEY_new
  EVP_PKEY(EVP_PKEY&&) noexcept = default;
  EVP_PKEY& operator=(EVP_PKEY&&) noexcept = default;
};

class INKORA_API X509 : public unique_handle<X509_*, X509_free_trait> {
public:
  X509(); ///< X509_new
  explicit X509(X509_* adopted);
  X509(X509&&) noexcept = default;
  X509& operator=(X509&&) noexcept = default;
};

class INKORA_API BIO : public unique_handle<BIO_*, BIO_BIO_free_trait> {
public:
  explicit BIO(const BIO_METHOD_* method); ///< BIO_new
};

struct INKORA_API SSL_CTX_Deleter {
  void operator()(SSL_CTX_* p) const noexcept;
};

/// A TLS context, shared by every copy and by the sessions made from it.
class INKORA_API SSL_CTX {
public:
  /// SSL_CTX_new; a null method gives an empty context.
  explicit SSL_CTX(const SSL_METHOD_* method);
  SSL_CTX_* get() noexcept { return m_p.get(); }
  const SSL_CTX_* get() const noexcept { return m_p.get(); }
  void reset(SSL_CTX& other) { m_p = other.m_p; }

private:
  std::shared_ptr<SSL_CTX_> m_p;
};

class INKORA_API SSL : public unique_handle<SSL_*, SSL_SSL_free_trait> {
public:
  SSL();                          ///< no session, an empty context
  explicit SSL(SSL_CTX& context); ///< SSL_new
  void reset(SSL_CTX& context);

private:
  SSL_CTX m_sslCtx;
};

/// OpenSSL's AES key schedule in a zeroed block that is wiped when freed.
class INKORA_API AES_KEY : Inkora::noncopyable {
public:
  static constexpr size_t Size = 244;
  AES_KEY();
  AES_KEY(AES_KEY&& other) noexcept;
  AES_KEY& operator=(AES_KEY&& other) noexcept;
  ~AES_KEY();
  AES_KEY_* get() noexcept { return reinterpret_cast<AES_KEY_*>(m_block); }
  const AES_KEY_* get() const noexcept { return reinterpret_cast<const AES_KEY_*>(m_block); }
  operator AES_KEY_*() noexcept { return get(); }
  operator const AES_KEY_*() const noexcept { return get(); }

private:
  uint8_t* m_block;
};

// ---- big numbers ----

INKORA_API int BN_set_word(BIGNUM& a, unsigned long w);
INKORA_API size_t BN_num_bytes(const BIGNUM& a);
INKORA_API size_t BN_num_bytes(const BIGNUM_* a);
INKORA_API size_t BN_bn2bin(const BIGNUM& a, uint8_t* to);
INKORA_API size_t BN_bn2bin(const BIGNUM_* a, uint8_t* to);
INKORA_API BIGNUM BN_bin2bn(const uint8_t* s, size_t len, std::nullptr_t);
/// Further wrappers used by the reference encryption handlers and the
/// virtual tablet: r = a^p mod m; a random r with 0 <= r < range; the value
/// big-endian in exactly `length` bytes (false when it does not fit).
INKORA_API int BN_mod_exp(BIGNUM& r, const BIGNUM& a, const BIGNUM& p, const BIGNUM& m);
INKORA_API int BN_rand_range(BIGNUM& r, const BIGNUM& range);
INKORA_API bool BN_bn2binpad(const BIGNUM_* a, uint8_t* to, size_t length);

// ---- Diffie-Hellman ----

INKORA_API const BIGNUM_* DH_get0_p(const DH& dh);
INKORA_API const BIGNUM_* DH_get0_q(const DH& dh);
INKORA_API const BIGNUM_* DH_get0_g(const DH& dh);
INKORA_API const BIGNUM_* DH_get0_pub_key(const DH& dh);
INKORA_API const BIGNUM_* DH_get0_priv_key(const DH& dh);
INKORA_API int DH_set0_pqg(DH& dh, BIGNUM&& p, std::nullptr_t, BIGNUM&& g);
INKORA_API int DH_set0_pqg(DH& dh, std::nullptr_t, std::nullptr_t, std::nullptr_t);
INKORA_API int DH_set0_key(DH& dh, BIGNUM&& pub, BIGNUM&& priv);
INKORA_API int DH_set0_key(DH& dh, std::nullptr_t, std::nullptr_t);
INKORA_API int DH_generate_key(DH& dh);
INKORA_API size_t DH_compute_key(uint8_t* key, const BIGNUM& peerPublic, DH& dh);
INKORA_API int DH_check(DH& dh, int* codes);

// ---- RSA ----

INKORA_API int RSA_generate_key_ex(RSA& rsa, int bits, BIGNUM& e, std::nullptr_t);
INKORA_API int RSA_set0_key(RSA& rsa, std::nullptr_t, std::nullptr_t, std::nullptr_t);
INKORA_API const BIGNUM_* RSA_get0_n(const RSA& rsa);
INKORA_API size_t RSA_size(const RSA& rsa);
/// The plaintext length, or (size_t)-1 when OpenSSL fails.
INKORA_API size_t RSA_private_decrypt(size_t length, const uint8_t* from, uint8_t* to, RSA& rsa, int padding);
/// A public key from its modulus and exponent (both owners are released
/// into the key); and encryption with it: the ciphertext length, or
/// (size_t)-1 when OpenSSL fails.
INKORA_API int RSA_set0_key(RSA& rsa, BIGNUM&& n, BIGNUM&& e, std::nullptr_t);
INKORA_API size_t RSA_public_encrypt(size_t length, const uint8_t* from, uint8_t* to, RSA& rsa, int padding);

// ---- keys and certificates ----

INKORA_API int EVP_PKEY_assign_RSA(EVP_PKEY& pkey, RSA&& rsa);
INKORA_API int X509_set_version(X509& x, long version);
INKORA_API ASN1_INTEGER_* X509_get_serialNumber(X509& x);
INKORA_API ASN1_TIME_* X509_get_notBefore(X509& x);
INKORA_API ASN1_TIME_* X509_get_notAfter(X509& x);
INKORA_API ASN1_TIME_* X509_time_adj_ex(ASN1_TIME_* s, int offsetDay, long offsetSeconds, time_t* base);
INKORA_API int X509_set_pubkey(X509& x, EVP_PKEY& pkey);
INKORA_API int ASN1_INTEGER_set(ASN1_INTEGER_* a, long v);
INKORA_API X509_NAME_* X509_get_subject_name(X509& x);
INKORA_API int X509_NAME_add_entry_by_txt(X509_NAME_* name, const char* field, int type, const uint8_t* bytes,
                                          int length, int location, int set);
INKORA_API int X509_set_issuer_name(X509& x, X509_NAME_* name);
INKORA_API const EVP_MD_* EVP_sha256();
INKORA_API int X509_sign(X509& x, EVP_PKEY& pkey, const EVP_MD_* md);

// ---- BIO ----

INKORA_API const BIO_METHOD_* BIO_s_null();
INKORA_API void BIO_set_callback_arg(BIO& b, char* arg);
INKORA_API char* BIO_get_callback_arg(const BIO_* b);
using BIO_callback = long (*)(BIO_* b, int operation, const char* argp, int argi, long argl, long ret);
INKORA_API void BIO_set_callback(BIO& b, BIO_callback callback);

// ---- TLS ----

INKORA_API int SSL_library_init();
INKORA_API const SSL_METHOD_* TLSv1_2_client_method();
INKORA_API int SSL_CTX_use_certificate(SSL_CTX& ctx, X509& x);
INKORA_API int SSL_CTX_use_PrivateKey(SSL_CTX& ctx, EVP_PKEY& pkey);
INKORA_API int SSL_CTX_set_cipher_list(SSL_CTX& ctx, const char* list);
INKORA_API void SSL_CTX_set_verify(SSL_CTX& ctx, int mode, int (*callback)(int, X509_STORE_CTX_*));
/// Hands both BIOs to the session; both owners are left empty.
INKORA_API void SSL_set_bio(SSL& ssl, BIO& readBio, BIO& writeBio);
INKORA_API int SSL_connect(SSL& ssl);
/// Further wrappers for driving a session whose carrier may have no bytes
/// yet: the error kind of a failed call, and the retry flags a BIO callback
/// sets to say "no bytes yet" (SSL_ERROR_WANT_READ then).
constexpr int SSL_ERROR_WANT_READ = 2;
constexpr int SSL_ERROR_WANT_WRITE = 3;
INKORA_API int SSL_get_error(const SSL& ssl, int result);
INKORA_API void BIO_set_retry_read(BIO_* b);
INKORA_API void BIO_clear_retry_flags(BIO_* b);
/// Refuses renegotiation, so that a write never needs the peer's bytes.
INKORA_API void SSL_set_no_renegotiation(SSL& ssl);
INKORA_API int SSL_read(SSL& ssl, void* buffer, int length);
INKORA_API int SSL_write(SSL& ssl, const void* buffer, int length);
/// Throws error when the peer presented no certificate.
INKORA_API X509 SSL_get_peer_certificate(SSL& ssl);

// ---- AES and random bytes ----

INKORA_API int AES_set_decrypt_key(const uint8_t* userKey, int bits, AES_KEY_* key);
INKORA_API void AES_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY_* key);
INKORA_API int AES_set_encrypt_key(const uint8_t* userKey, int bits, AES_KEY_* key);
INKORA_API void AES_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY_* key);
INKORA_API int RAND_pseudo_bytes(uint8_t* buffer, int length);

} // namespace Inkora::OpenSSL
