/*
 * Implements the host side of an RSA key exchange: generatePublicKey makes a fresh key pair and
 * returns its modulus, computeSessionKey decrypts the AES key sent back with the private key, and
 * decrypt then deciphers report data in place with that key. Keys live in one heap object behind
 * m_keys, guarded by m_mutex, and are replaced as a whole or dropped by reset; its destructor
 * wipes the session key. The three algorithm choices are fixed at construction.
 */
#include <Inkora/Skrib/RsaEncryptionHandler.hpp>

#include <Inkora/OpenSSL.hpp>
#include <Inkora/secureZero.hpp>

#include <stdexcept>

namespace Inkora::Skrib {

namespace ssl = Inkora::OpenSSL;

struct RsaEncryptionHandler::Keys {
  ssl::RSA rsa;
  std::vector<uint8_t> sessionKey;
  // Runs whenever Keys is replaced or reset, so a stale session key is zeroed before its memory is
  // freed.
  ~Keys() {
    if (!sessionKey.empty())
      secureZero(sessionKey.data(), sessionKey.size());
  }
};

namespace {

// Each of these mappings throws std::logic_error for a value outside its enumeration.
int modulusBits(Protocol::AsymmetricKeyType type) {
  switch (type) {
  case Protocol::AsymmetricKeyType_RSA1024: return 1024;
  case Protocol::AsymmetricKeyType_RSA1536: return 1536;
  case Protocol::AsymmetricKeyType_RSA2048: return 2048;
  }
  throw std::logic_error("unknown AsymmetricKeyType value");
}

size_t keyBytes(Protocol::SymmetricKeyType type) {
  switch (type) {
  case Protocol::SymmetricKeyType_AES128: return 16;
  case Protocol::SymmetricKeyType_AES192: return 24;
  case Protocol::SymmetricKeyType_AES256: return 32;
  }
  throw std::logic_error("unknown SymmetricKeyType value");
}

int padding(Protocol::AsymmetricPaddingType type) {
  switch (type) {
  case Protocol::AsymmetricPaddingType_None: return ssl::RSA_NO_PADDING;
  case Protocol::AsymmetricPaddingType_PKCS1: return ssl::RSA_PKCS1_PADDING;
  case Protocol::AsymmetricPaddingType_OAEP: return ssl::RSA_PKCS1_OAEP_PADDING;
  }
  throw std::logic_error("unknown AsymmetricPaddingType value");
}

} // namespace

RsaEncryptionHandler::RsaEncryptionHandler(Protocol::SymmetricKeyType symmetricKeyType,
                                           Protocol::AsymmetricPaddingType paddingType,
                                           Protocol::AsymmetricKeyType asymmetricKeyType)
    : m_symmetricKeyType(symmetricKeyType), m_paddingType(paddingType), m_asymmetricKeyType(asymmetricKeyType) {
  // The results are discarded; the calls only make an unknown enum value throw here rather than at
  // first use.
  modulusBits(asymmetricKeyType);
  keyBytes(symmetricKeyType);
  padding(paddingType);
}

RsaEncryptionHandler::~RsaEncryptionHandler() = default;

void RsaEncryptionHandler::reset() { clearKeys(); }

void RsaEncryptionHandler::clearKeys() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_keys.reset();
}

void RsaEncryptionHandler::getParameters(Protocol::SymmetricKeyType& symmetricKeyType,
                                         Protocol::AsymmetricPaddingType& asymmetricPaddingType,
                                         Protocol::AsymmetricKeyType& asymmetricKeyType) {
  symmetricKeyType = m_symmetricKeyType;
  asymmetricPaddingType = m_paddingType;
  asymmetricKeyType = m_asymmetricKeyType;
}

// These bytes are 65537 big-endian, the same RSA_F4 exponent generatePublicKey uses.
std::vector<uint8_t> RsaEncryptionHandler::getPublicExponent() { return {0x01, 0x00, 0x01}; }

std::vector<uint8_t> RsaEncryptionHandler::generatePublicKey() {
  // The key pair is built without the lock, so slow generation does not block decrypt; the new
  // Keys replaces the old one only once complete, which also drops any earlier session key.
  auto keys = std::make_unique<Keys>();
  ssl::BIGNUM exponent;
  ssl::BN_set_word(exponent, ssl::RSA_F4);
  if (ssl::RSA_generate_key_ex(keys->rsa, modulusBits(m_asymmetricKeyType), exponent, nullptr) != 1)
    throw ssl::error("RSA_generate_key_ex");
  // The modulus is written big-endian and zero-padded to the full key size, e.g. 256 bytes for
  // RSA2048.
  std::vector<uint8_t> modulus(ssl::RSA_size(keys->rsa));
  ssl::BN_bn2binpad(ssl::RSA_get0_n(keys->rsa), modulus.data(), modulus.size());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_keys = std::move(keys);
  return modulus;
}

void RsaEncryptionHandler::computeSessionKey(const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_keys)
    throw std::logic_error("computeSessionKey before generatePublicKey");
  const size_t size = ssl::RSA_size(m_keys->rsa);
  // The ciphertext must be exactly one modulus block, e.g. 128 bytes for RSA1024.
  if (data.size() != size)
    throw std::invalid_argument("encrypted session key of the wrong length");
  std::vector<uint8_t> plain(size);
  const size_t length = ssl::RSA_private_decrypt(data.size(), data.data(), plain.data(), m_keys->rsa,
                                                 padding(m_paddingType));
  const size_t wanted = keyBytes(m_symmetricKeyType);
  // A failed decryption or a plaintext shorter than the AES key, e.g. fewer than 32 bytes for
  // AES256, wipes the buffer before throwing.
  if (length == static_cast<size_t>(-1) || length < wanted) {
    secureZero(plain.data(), plain.size());
    throw ssl::error("RSA_private_decrypt");
  }
  // Without padding the key is right-aligned in the block.
  m_keys->sessionKey.assign(plain.begin() + static_cast<std::ptrdiff_t>(length - wanted),
                            plain.begin() + static_cast<std::ptrdiff_t>(length));
  // The scratch copy is zeroed so the key remains only in m_keys.
  secureZero(plain.data(), plain.size());
}

void RsaEncryptionHandler::decrypt(uint8_t* data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_keys || m_keys->sessionKey.empty())
    return; // no key: the data stays as received
  ssl::AES_KEY key;
  // The key schedule is rebuilt on each call from the stored key, sized in bits: 16 bytes give
  // 128.
  ssl::AES_set_decrypt_key(m_keys->sessionKey.data(), static_cast<int>(m_keys->sessionKey.size() * 8), key);
  // AES_decrypt handles one 16-byte block in place, so data must point to at least 16 bytes.
  ssl::AES_decrypt(data, data, key);
}

} // namespace Inkora::Skrib
