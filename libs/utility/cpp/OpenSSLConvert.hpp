/*
 * Private header that includes OpenSSL's headers and removes the OpenSSL macros that would clash
 * with the facade's same-named functions and constants, then includes the facade header. The
 * values of the constant macros are first captured in constexpr variables, then the macros are
 * undefined, and static_asserts check that the facade's own constants match them. The detail
 * namespace provides r2f and f2r, casts between each OpenSSL struct and its facade tag type, and
 * o2r to reach the OpenSSL pointer inside an owner. The order matters: capture before undefining,
 * and undefine before including the facade header.
 */
#pragma once
// Private to the OpenSSL facade: OpenSSL's headers, the facade's header, and
// the pure reinterpretations between OpenSSL's pointers and the tag types.

#define OPENSSL_API_COMPAT 0x10000000L
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/aes.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// OpenSSL spells some of these as macros; the facade declares functions of
// the same names.
#undef BN_num_bytes
#undef SSL_library_init
#undef X509_get_notBefore
#undef X509_get_notAfter
#undef EVP_PKEY_assign_RSA
#undef SSL_get_peer_certificate
#undef BIO_set_callback_arg
#undef BIO_set_retry_read
#undef BIO_clear_retry_flags
#undef BIO_get_callback_arg

// The facade re-exports these constants under the same names: keep
// OpenSSL's values, then drop its macros.
namespace inkora_openssl_values {
// These must be evaluated while the macros still exist. After the #undef lines below, these names
// in the facade header refer to the facade's own declarations instead of being replaced by the
// preprocessor.
constexpr unsigned long bio_cb_free = BIO_CB_FREE;
constexpr unsigned long bio_cb_read = BIO_CB_READ;
constexpr unsigned long bio_cb_write = BIO_CB_WRITE;
constexpr unsigned long bio_cb_puts = BIO_CB_PUTS;
constexpr unsigned long bio_cb_gets = BIO_CB_GETS;
constexpr unsigned long bio_cb_ctrl = BIO_CB_CTRL;
constexpr unsigned long bio_cb_return = BIO_CB_RETURN;
// RSA exponent and padding modes.
constexpr unsigned long rsa_f4 = RSA_F4;
constexpr unsigned long rsa_pkcs1_padding = RSA_PKCS1_PADDING;
constexpr unsigned long rsa_no_padding = RSA_NO_PADDING;
constexpr unsigned long rsa_pkcs1_oaep_padding = RSA_PKCS1_OAEP_PADDING;
// String-type flags used with X509_NAME_add_entry_by_txt.
constexpr unsigned long mbstring_flag = MBSTRING_FLAG;
constexpr unsigned long mbstring_utf8 = MBSTRING_UTF8;
constexpr unsigned long mbstring_asc = MBSTRING_ASC;
// Verification mode flags.
constexpr unsigned long ssl_verify_none = SSL_VERIFY_NONE;
constexpr unsigned long ssl_verify_peer = SSL_VERIFY_PEER;
constexpr unsigned long ssl_verify_fail_if_no_peer_cert = SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
constexpr unsigned long ssl_verify_client_once = SSL_VERIFY_CLIENT_ONCE;
// SSL error results checked after a read or write.
constexpr unsigned long ssl_error_want_read = SSL_ERROR_WANT_READ;
constexpr unsigned long ssl_error_want_write = SSL_ERROR_WANT_WRITE;
} // namespace inkora_openssl_values
#undef BIO_CB_FREE
#undef BIO_CB_READ
#undef BIO_CB_WRITE
#undef BIO_CB_PUTS
#undef BIO_CB_GETS
#undef BIO_CB_CTRL
#undef BIO_CB_RETURN
#undef RSA_F4
#undef RSA_PKCS1_PADDING
#undef RSA_NO_PADDING
#undef RSA_PKCS1_OAEP_PADDING
#undef MBSTRING_FLAG
#undef MBSTRING_UTF8
#undef MBSTRING_ASC
#undef SSL_VERIFY_NONE
#undef SSL_VERIFY_PEER
#undef SSL_VERIFY_FAIL_IF_NO_PEER_CERT
#undef SSL_VERIFY_CLIENT_ONCE
#undef SSL_ERROR_WANT_READ
#undef SSL_ERROR_WANT_WRITE

#include <Inkora/OpenSSL.hpp>

// Compares each facade constant, whatever type the facade gives it, with OpenSSL's captured value.
// A mismatch fails the build instead of passing a wrong flag at run time.
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::BIO_CB_FREE) == inkora_openssl_values::bio_cb_free);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::BIO_CB_READ) == inkora_openssl_values::bio_cb_read);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::BIO_CB_WRITE) == inkora_openssl_values::bio_cb_write);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::BIO_CB_PUTS) == inkora_openssl_values::bio_cb_puts);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::BIO_CB_GETS) == inkora_openssl_values::bio_cb_gets);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::BIO_CB_CTRL) == inkora_openssl_values::bio_cb_ctrl);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::BIO_CB_RETURN) == inkora_openssl_values::bio_cb_return);
// Same check for the RSA constants.
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::RSA_F4) == inkora_openssl_values::rsa_f4);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::RSA_PKCS1_PADDING) == inkora_openssl_values::rsa_pkcs1_padding);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::RSA_NO_PADDING) == inkora_openssl_values::rsa_no_padding);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::RSA_PKCS1_OAEP_PADDING) == inkora_openssl_values::rsa_pkcs1_oaep_padding);
// Same check for the multibyte string flags.
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::MBSTRING_FLAG) == inkora_openssl_values::mbstring_flag);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::MBSTRING_UTF8) == inkora_openssl_values::mbstring_utf8);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::MBSTRING_ASC) == inkora_openssl_values::mbstring_asc);
// Same check for the verification flags.
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::SSL_VERIFY_NONE) == inkora_openssl_values::ssl_verify_none);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::SSL_VERIFY_PEER) == inkora_openssl_values::ssl_verify_peer);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::SSL_VERIFY_FAIL_IF_NO_PEER_CERT) == inkora_openssl_values::ssl_verify_fail_if_no_peer_cert);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::SSL_VERIFY_CLIENT_ONCE) == inkora_openssl_values::ssl_verify_client_once);

namespace Inkora::OpenSSL::detail {

// For one struct pair, defines four overloads: r2f from OpenSSL to facade tag and f2r back, each
// in const and non-const form. They only reinterpret the pointer, so ownership is unchanged and a
// null pointer maps to null.
#define INKORA_OPENSSL_CONVERT(Tag, Real)                                                                           \
  inline Tag* r2f(Real* p) noexcept { return reinterpret_cast<Tag*>(p); }                                           \
  inline const Tag* r2f(const Real* p) noexcept { return reinterpret_cast<const Tag*>(p); }                         \
  inline Real* f2r(Tag* p) noexcept { return reinterpret_cast<Real*>(p); }                                          \
  inline const Real* f2r(const Tag* p) noexcept { return reinterpret_cast<const Real*>(p); }

// Each pair listed here gets its casts; a newly wrapped type needs a line of its own. In OpenSSL,
// ASN1_STRING, ASN1_INTEGER and ASN1_TIME all name struct asn1_string_st, so the asn1 pair serves
// all three.
INKORA_OPENSSL_CONVERT(BIGNUM_, ::BIGNUM)
INKORA_OPENSSL_CONVERT(DH_, ::DH)
INKORA_OPENSSL_CONVERT(RSA_, ::RSA)
INKORA_OPENSSL_CONVERT(EVP_PKEY_, ::EVP_PKEY)
INKORA_OPENSSL_CONVERT(X509_, ::X509)
INKORA_OPENSSL_CONVERT(X509_NAME_, ::X509_NAME)
INKORA_OPENSSL_CONVERT(asn1_string_st_, ::ASN1_STRING)
INKORA_OPENSSL_CONVERT(EVP_MD_, ::EVP_MD)
INKORA_OPENSSL_CONVERT(AES_KEY_, ::AES_KEY)
INKORA_OPENSSL_CONVERT(BIO_, ::BIO)
INKORA_OPENSSL_CONVERT(BIO_METHOD_, ::BIO_METHOD)
INKORA_OPENSSL_CONVERT(SSL_CTX_, ::SSL_CTX)
INKORA_OPENSSL_CONVERT(SSL_METHOD_, ::SSL_METHOD)
INKORA_OPENSSL_CONVERT(SSL_, ::SSL)
INKORA_OPENSSL_CONVERT(X509_STORE_CTX_, ::X509_STORE_CTX)

#undef INKORA_OPENSSL_CONVERT

/// The OpenSSL pointer an owner holds.
template <class Owner>
auto o2r(const Owner& owner) noexcept {
  // Borrows the pointer through get() and converts it back; the owner keeps ownership.
  return f2r(owner.get());
}

} // namespace Inkora::OpenSSL::detail
// The same check for the SSL error codes.
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::SSL_ERROR_WANT_READ) == inkora_openssl_values::ssl_error_want_read);
static_assert(static_cast<unsigned long>(Inkora::OpenSSL::SSL_ERROR_WANT_WRITE) == inkora_openssl_values::ssl_error_want_write);
