// The libcrypto half of the OpenSSL facade.
#include "OpenSSLConvert.hpp"

#include <cstring>
#include <memory>

namespace Inkora::OpenSSL {

using namespace detail;

// ---- errors ----

const char* error_category::name() const noexcept { return "OpenSSL"; }

// The buffer is zeroed so the result is an empty string if nothing is written, and
// ERR_error_string_n truncates to fit and terminates. The cast through unsigned int undoes
// codeOf's conversion for codes that fit in 32 bits.
std::string error_category::message(int ev) const {
  char buffer[256];
  std::memset(buffer, 0, sizeof buffer);
  ::ERR_error_string_n(static_cast<unsigned long>(static_cast<unsigned int>(ev)), buffer, sizeof buffer);
  return buffer;
}

// A function-local static is built once, on first call, with thread-safe initialisation, so every
// error_code here refers to one shared category object.
const std::error_category& openssl_error_category() {
  static const error_category category;
  return category;
}

namespace {
// Stores the code's low 32 bits as an int, which message() converts back.
std::error_code codeOf(unsigned long code) {
  return {static_cast<int>(static_cast<unsigned int>(code)), openssl_error_category()};
}
} // namespace

// Takes the earliest code from OpenSSL's per-thread error queue, so it must be built right after
// the failing call, before another OpenSSL call adds to the queue. An empty queue gives code 0.
error::error() : error(::ERR_get_error()) {}
error::error(const char* what) : error(::ERR_get_error(), what) {}
error::error(unsigned long code) : std::system_error(codeOf(code)) {}
error::error(unsigned long code, const char* what) : std::system_error(codeOf(code), what) {}

// Writing through a volatile pointer keeps the compiler from removing these stores as dead before
// the memory is freed.
void memset_s(void* p, int value, size_t n) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  while (n--)
    *bytes++ = static_cast<unsigned char>(value);
}

// ---- traits ----

#define INKORA_OPENSSL_TRAIT_IMPL(Trait, Tag, freeCall)                                                             \
  void Trait::close(Tag* p) noexcept { freeCall; }                                                                  \
  void Trait::throw_invalid_handle_exception() { throw error(); }

// Each trait's close frees the matching OpenSSL object. throw_invalid_handle_exception throws an
// error built from OpenSSL's queued code.
INKORA_OPENSSL_TRAIT_IMPL(BIGNUM_BN_free_trait, BIGNUM_, if (p)::BN_free(f2r(p)))
INKORA_OPENSSL_TRAIT_IMPL(DH_DH_free_trait, DH_, if (p)::DH_free(f2r(p)))
INKORA_OPENSSL_TRAIT_IMPL(RSA_RSA_free_trait, RSA_, if (p)::RSA_free(f2r(p)))
INKORA_OPENSSL_TRAIT_IMPL(EVP_PKEY_free_trait, EVP_PKEY_, if (p)::EVP_PKEY_free(f2r(p)))
INKORA_OPENSSL_TRAIT_IMPL(X509_free_trait, X509_, if (p)::X509_free(f2r(p)))
INKORA_OPENSSL_TRAIT_IMPL(BIO_BIO_free_trait, BIO_, ::BIO_free(f2r(p)))

#undef INKORA_OPENSSL_TRAIT_IMPL

// ---- owners ----

BIGNUM::BIGNUM() : unique_handle(r2f(::BN_new())) {}
// Adopts a pointer produced elsewhere, such as by BN_bin2bn, and frees it on destruction.
BIGNUM::BIGNUM(BIGNUM_* adopted) : unique_handle(adopted) {}
DH::DH() : unique_handle(r2f(::DH_new())) {}
RSA::RSA() : unique_handle(r2f(::RSA_new())) {}
EVP_PKEY::EVP_PKEY() : unique_handle(r2f(::EVP_PKEY_new())) {}
X509::X509() : unique_handle(r2f(::X509_new())) {}
X509::X509(X509_* adopted) : unique_handle(adopted) {}
BIO::BIO(const BIO_METHOD_* method) : unique_handle(r2f(::BIO_new(f2r(method)))) {}

// The key schedule lives in a heap block of Size bytes, zeroed at creation. Moving hands over the
// pointer and leaves the source null, so only one owner ever deletes it.
AES_KEY::AES_KEY() : m_block(new uint8_t[Size]()) {}
AES_KEY::AES_KEY(AES_KEY&& other) noexcept : noncopyable(), m_block(other.m_block) { other.m_block = nullptr; }
AES_KEY& AES_KEY::operator=(AES_KEY&& other) noexcept {
  if (this != &other) {
    // The current schedule is wiped before it is freed, so the key does not remain in released
    // memory.
    if (m_block) {
      memset_s(m_block, 0, Size);
      delete[] m_block;
    }
    m_block = other.m_block;
    other.m_block = nullptr;
  }
  return *this;
}
AES_KEY::~AES_KEY() {
  // A moved-from object has a null block and skips the wipe.
  if (m_block) {
    memset_s(m_block, 0, Size);
    delete[] m_block;
  }
}
// Ties Size to OpenSSL's structure, so the block can hold the whole schedule.
static_assert(sizeof(::AES_KEY) == AES_KEY::Size, "OpenSSL's AES key schedule has the expected size");

// ---- big numbers ----

int BN_set_word(BIGNUM& a, unsigned long w) { return ::BN_set_word(o2r(a), w); }
// Bits are rounded up to whole bytes: 9 bits gives (9 + 7) / 8 = 2, and zero gives 0.
size_t BN_num_bytes(const BIGNUM_* a) { return static_cast<size_t>((::BN_num_bits(f2r(a)) + 7) / 8); }
size_t BN_num_bytes(const BIGNUM& a) { return BN_num_bytes(a.get()); }
size_t BN_bn2bin(const BIGNUM_* a, uint8_t* to) { return static_cast<size_t>(::BN_bn2bin(f2r(a), to)); }
size_t BN_bn2bin(const BIGNUM& a, uint8_t* to) { return BN_bn2bin(a.get(), to); }
// The null third argument makes OpenSSL allocate a new number, which the returned owner adopts. On
// failure the owner holds null.
BIGNUM BN_bin2bn(const uint8_t* s, size_t len, std::nullptr_t) {
  return BIGNUM(r2f(::BN_bin2bn(s, static_cast<int>(len), nullptr)));
}

int BN_mod_exp(BIGNUM& r, const BIGNUM& a, const BIGNUM& p, const BIGNUM& m) {
  // A BN_CTX is created per call and freed by unique_ptr on every return path. Returns 0 if it
  // cannot be allocated, matching OpenSSL's failure value.
  std::unique_ptr<::BN_CTX, decltype(&::BN_CTX_free)> context(::BN_CTX_new(), &::BN_CTX_free);
  if (!context)
    return 0;
  return ::BN_mod_exp(o2r(r), o2r(a), o2r(p), o2r(m), context.get());
}
int BN_rand_range(BIGNUM& r, const BIGNUM& range) { return ::BN_rand_range(o2r(r), o2r(range)); }
// Left-pads with zeros to exactly length bytes. It is true only if all length bytes were written,
// so a number too large for the buffer yields false.
bool BN_bn2binpad(const BIGNUM_* a, uint8_t* to, size_t length) {
  return ::BN_bn2binpad(f2r(a), to, static_cast<int>(length)) == static_cast<int>(length);
}

// ---- Diffie-Hellman ----

const BIGNUM_* DH_get0_p(const DH& dh) { return r2f(::DH_get0_p(o2r(dh))); }
// The get0 accessors return pointers still owned by dh, which must not be freed or used after dh
// is destroyed.
const BIGNUM_* DH_get0_q(const DH& dh) { return r2f(::DH_get0_q(o2r(dh))); }
const BIGNUM_* DH_get0_g(const DH& dh) { return r2f(::DH_get0_g(o2r(dh))); }
const BIGNUM_* DH_get0_pub_key(const DH& dh) { return r2f(::DH_get0_pub_key(o2r(dh))); }
const BIGNUM_* DH_get0_priv_key(const DH& dh) { return r2f(::DH_get0_priv_key(o2r(dh))); }
// p and g are handed over through move(); q is always null.
int DH_set0_pqg(DH& dh, BIGNUM&& p, std::nullptr_t, BIGNUM&& g) {
  return ::DH_set0_pqg(o2r(dh), f2r(p.move()), nullptr, f2r(g.move()));
}
int DH_set0_pqg(DH& dh, std::nullptr_t, std::nullptr_t, std::nullptr_t) {
  return ::DH_set0_pqg(o2r(dh), nullptr, nullptr, nullptr);
}
int DH_set0_key(DH& dh, BIGNUM&& pub, BIGNUM&& priv) {
  return ::DH_set0_key(o2r(dh), f2r(pub.move()), f2r(priv.move()));
}
int DH_set0_key(DH& dh, std::nullptr_t, std::nullptr_t) { return ::DH_set0_key(o2r(dh), nullptr, nullptr); }
int DH_generate_key(DH& dh) { return ::DH_generate_key(o2r(dh)); }
// key must have room for the shared secret, whose length is returned.
size_t DH_compute_key(uint8_t* key, const BIGNUM& peerPublic, DH& dh) {
  return static_cast<size_t>(::DH_compute_key(key, o2r(peerPublic), o2r(dh)));
}
int DH_check(DH& dh, int* codes) { return ::DH_check(o2r(dh), codes); }

// ---- RSA ----

int RSA_generate_key_ex(RSA& rsa, int bits, BIGNUM& e, std::nullptr_t) {
  return ::RSA_generate_key_ex(o2r(rsa), bits, o2r(e), nullptr);
}
int RSA_set0_key(RSA& rsa, std::nullptr_t, std::nullptr_t, std::nullptr_t) {
  return ::RSA_set0_key(o2r(rsa), nullptr, nullptr, nullptr);
}
const BIGNUM_* RSA_get0_n(const RSA& rsa) { return r2f(::RSA_get0_n(o2r(rsa))); }
size_t RSA_size(const RSA& rsa) { return static_cast<size_t>(::RSA_size(o2r(rsa))); }
// length is narrowed to int for OpenSSL, and the byte count is converted back.
size_t RSA_private_decrypt(size_t length, const uint8_t* from, uint8_t* to, RSA& rsa, int padding) {
  return static_cast<size_t>(::RSA_private_decrypt(static_cast<int>(length), from, to, o2r(rsa), padding));
}

int RSA_set0_key(RSA& rsa, BIGNUM&& n, BIGNUM&& e, std::nullptr_t) {
  ::BIGNUM* modulus = f2r(n.get());
  ::BIGNUM* exponent = f2r(e.get());
  const int result = ::RSA_set0_key(o2r(rsa), modulus, exponent, nullptr);
  // The owners give up n and e only when OpenSSL accepted them, so on failure they still free the
  // numbers.
  if (result == 1) { // the key owns them now
    n.release();
    e.release();
  }
  return result;
}
size_t RSA_public_encrypt(size_t length, const uint8_t* from, uint8_t* to, RSA& rsa, int padding) {
  // to must hold RSA_size(rsa) bytes.
  return static_cast<size_t>(::RSA_public_encrypt(static_cast<int>(length), from, to, o2r(rsa), padding));
}

// ---- keys and certificates ----

int EVP_PKEY_assign_RSA(EVP_PKEY& pkey, RSA&& rsa) {
  // EVP_PKEY_assign with EVP_PKEY_RSA takes the RSA key without adding a reference, so it is
  // released only on success.
  const int result = ::EVP_PKEY_assign(o2r(pkey), EVP_PKEY_RSA, o2r(rsa));
  if (result == 1)
    rsa.release(); // the key owns it now
  return result;
}
int X509_set_version(X509& x, long version) { return ::X509_set_version(o2r(x), version); }
ASN1_INTEGER_* X509_get_serialNumber(X509& x) { return r2f(::X509_get_serialNumber(o2r(x))); }
// The getm calls return the time fields inside x; they stay valid while x lives.
ASN1_TIME_* X509_get_notBefore(X509& x) { return r2f(::X509_getm_notBefore(o2r(x))); }
ASN1_TIME_* X509_get_notAfter(X509& x) { return r2f(::X509_getm_notAfter(o2r(x))); }
ASN1_TIME_* X509_time_adj_ex(ASN1_TIME_* s, int offsetDay, long offsetSeconds, time_t* base) {
  return r2f(::X509_time_adj_ex(f2r(s), offsetDay, offsetSeconds, base));
}
int X509_set_pubkey(X509& x, EVP_PKEY& pkey) { return ::X509_set_pubkey(o2r(x), o2r(pkey)); }
int ASN1_INTEGER_set(ASN1_INTEGER_* a, long v) { return ::ASN1_INTEGER_set(f2r(a), v); }
X509_NAME_* X509_get_subject_name(X509& x) { return r2f(::X509_get_subject_name(o2r(x))); }
int X509_NAME_add_entry_by_txt(X509_NAME_* name, const char* field, int type, const uint8_t* bytes, int length,
                               int location, int set) {
  return ::X509_NAME_add_entry_by_txt(f2r(name), field, type, bytes, length, location, set);
}
int X509_set_issuer_name(X509& x, X509_NAME_* name) { return ::X509_set_issuer_name(o2r(x), f2r(name)); }
const EVP_MD_* EVP_sha256() { return r2f(::EVP_sha256()); }
// Signs x in place with pkey's key and the given digest.
int X509_sign(X509& x, EVP_PKEY& pkey, const EVP_MD_* md) { return ::X509_sign(o2r(x), o2r(pkey), f2r(md)); }

// ---- BIO ----

const BIO_METHOD_* BIO_s_null() { return r2f(::BIO_s_null()); }
// Stores arg for the callback to read back through BIO_get_callback_arg.
void BIO_set_callback_arg(BIO& b, char* arg) { ::BIO_set_callback_arg(o2r(b), arg); }
char* BIO_get_callback_arg(const BIO_* b) { return ::BIO_get_callback_arg(f2r(b)); }
void BIO_set_callback(BIO& b, BIO_callback callback) {
  ::BIO_set_callback(o2r(b), reinterpret_cast<::BIO_callback_fn>(callback));
}

// ---- AES and random bytes ----

int AES_set_decrypt_key(const uint8_t* userKey, int bits, AES_KEY_* key) {
  // key must point to an AES_KEY block, such as the one an AES_KEY owner holds.
  return ::AES_set_decrypt_key(userKey, bits, f2r(key));
}
void AES_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY_* key) { ::AES_decrypt(in, out, f2r(key)); }
int AES_set_encrypt_key(const uint8_t* userKey, int bits, AES_KEY_* key) {
  return ::AES_set_encrypt_key(userKey, bits, f2r(key));
}
void AES_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY_* key) { ::AES_encrypt(in, out, f2r(key)); }
// Kept under the old name but calls RAND_bytes, which returns 1 on success.
int RAND_pseudo_bytes(uint8_t* buffer, int length) { return ::RAND_bytes(buffer, length); }

} // namespace Inkora::OpenSSL
