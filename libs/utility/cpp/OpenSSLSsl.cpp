// The libssl half of the OpenSSL facade.
#include "OpenSSLConvert.hpp"

namespace Inkora::OpenSSL {

using namespace detail;

// Frees the context through ::SSL_CTX_free once its pointer is passed through f2r, because the
// facade and OpenSSL use different pointer types for the same object.
void SSL_CTX_Deleter::operator()(SSL_CTX_* p) const noexcept { ::SSL_CTX_free(f2r(p)); }

// Releases an SSL handle through ::SSL_free. An invalid handle is reported by throwing error()
// instead of returning a null pointer.
void SSL_SSL_free_trait::close(SSL_* p) noexcept { ::SSL_free(f2r(p)); }
void SSL_SSL_free_trait::throw_invalid_handle_exception() { throw error(); }

// A null method leaves the context empty without calling ::SSL_CTX_new.
SSL_CTX::SSL_CTX(const SSL_METHOD_* method)
    : m_p(method ? r2f(::SSL_CTX_new(f2r(method))) : nullptr, SSL_CTX_Deleter()) {}

// Builds an empty handle and no context with std::nothrow, so that reset can fill both in later.
SSL::SSL() : unique_handle(nullptr, std::nothrow), m_sslCtx(nullptr) {}

// Creates the SSL object from the context first and then records the context in m_sslCtx. The
// context must already hold a valid pointer.
SSL::SSL(SSL_CTX& context) : unique_handle(r2f(::SSL_new(f2r(context.get())))), m_sslCtx(nullptr) {
  m_sslCtx.reset(context);
}

// Follows the same order as the constructor: it replaces the SSL object and then the recorded
// context.
void SSL::reset(SSL_CTX& context) {
  unique_handle::reset(r2f(::SSL_new(f2r(context.get()))));
  m_sslCtx.reset(context);
}

// Sets up threading before libssl is initialised. Passing 0 and nullptr asks OPENSSL_init_ssl for
// its default options, and OpenSSL's result is returned unchanged.
int SSL_library_init() {
  Threading::thread_setup();
  return ::OPENSSL_init_ssl(0, nullptr);
}

const SSL_METHOD_* TLSv1_2_client_method() { return r2f(::TLSv1_2_client_method()); }

int SSL_CTX_use_certificate(SSL_CTX& ctx, X509& x) { return ::SSL_CTX_use_certificate(f2r(ctx.get()), o2r(x)); }
int SSL_CTX_use_PrivateKey(SSL_CTX& ctx, EVP_PKEY& pkey) {
  return ::SSL_CTX_use_PrivateKey(f2r(ctx.get()), o2r(pkey));
}
int SSL_CTX_set_cipher_list(SSL_CTX& ctx, const char* list) { return ::SSL_CTX_set_cipher_list(f2r(ctx.get()), list); }
void SSL_CTX_set_verify(SSL_CTX& ctx, int mode, int (*callback)(int, X509_STORE_CTX_*)) {
  ::SSL_CTX_set_verify(f2r(ctx.get()), mode, reinterpret_cast<::SSL_verify_cb>(callback));
}

// OpenSSL takes ownership of both BIOs, so release() empties the wrappers and keeps them from
// freeing the BIOs a second time.
void SSL_set_bio(SSL& ssl, BIO& readBio, BIO& writeBio) {
  ::SSL_set_bio(o2r(ssl), f2r(readBio.release()), f2r(writeBio.release()));
}

int SSL_connect(SSL& ssl) { return ::SSL_connect(o2r(ssl)); }
int SSL_get_error(const SSL& ssl, int result) { return ::SSL_get_error(o2r(ssl), result); }
void BIO_set_retry_read(BIO_* b) { ::BIO_set_flags(f2r(b), BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY); }
void BIO_clear_retry_flags(BIO_* b) { ::BIO_clear_flags(f2r(b), BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); }
void SSL_set_no_renegotiation(SSL& ssl) { ::SSL_set_options(o2r(ssl), SSL_OP_NO_RENEGOTIATION); }

int SSL_read(SSL& ssl, void* buffer, int length) { return ::SSL_read(o2r(ssl), buffer, length); }
int SSL_write(SSL& ssl, const void* buffer, int length) { return ::SSL_write(o2r(ssl), buffer, length); }

// The get1 call returns a certificate that carries its own reference, which is handed to the X509
// wrapper. If the peer presented no certificate, it throws.
X509 SSL_get_peer_certificate(SSL& ssl) {
  ::X509* certificate = ::SSL_get1_peer_certificate(o2r(ssl));
  if (!certificate)
    throw error("SSL_get_peer_certificate");
  return X509(r2f(certificate));
}

} // namespace Inkora::OpenSSL
