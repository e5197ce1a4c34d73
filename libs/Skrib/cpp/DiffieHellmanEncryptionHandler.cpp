/*
 * Runs the host side of a Diffie-Hellman exchange, then decrypts single blocks with the agreed
 * key. setDH must supply the prime and base before generateHostPublicKey draws a private value and
 * returns base to that power mod prime. computeSharedKey then raises the device's public value to
 * the private value, keeps the result as the key and wipes the private value. Every member takes
 * m_mutex, and clearKeys, reset and the destructor wipe the secrets.
 */
#include <Inkora/Skrib/DiffieHellmanEncryptionHandler.hpp>

#include <Inkora/OpenSSL.hpp>
#include <Inkora/secureZero.hpp>

#include <stdexcept>

namespace Inkora::Skrib {

namespace ssl = Inkora::OpenSSL;

namespace {

template <size_t N>
ssl::BIGNUM number(const std::array<uint8_t, N>& bytes) {
  return ssl::BN_bin2bn(bytes.data(), N, nullptr);
}

} // namespace

DiffieHellmanEncryptionHandler::DiffieHellmanEncryptionHandler() = default;

DiffieHellmanEncryptionHandler::~DiffieHellmanEncryptionHandler() { clearKeys(); }

void DiffieHellmanEncryptionHandler::reset() {
  // clearKeys takes m_mutex itself, so it runs before this lock is taken, because std::mutex is
  // not recursive.
  clearKeys();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_prime.fill(0);
  m_base.fill(0);
}

void DiffieHellmanEncryptionHandler::clearKeys() {
  std::lock_guard<std::mutex> lock(m_mutex);
  secureZero(m_private.data(), m_private.size());
  secureZero(m_key.data(), m_key.size());
  m_haveKey = false;
}

void DiffieHellmanEncryptionHandler::setDH(const Protocol::DHprime& dhPrime, const Protocol::DHbase& dhBase) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_prime = dhPrime;
  m_base = dhBase;
}

Protocol::PublicKey DiffieHellmanEncryptionHandler::generateHostPublicKey() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const ssl::BIGNUM prime = number(m_prime);
  const ssl::BIGNUM base = number(m_base);
  if (ssl::BN_num_bytes(prime) == 0 || ssl::BN_num_bytes(base) == 0)
    throw std::logic_error("the tablet's Diffie-Hellman parameters are not set");
  // A private value from 2 to prime - 1, kept as 16 bytes.
  ssl::BIGNUM secret;
  for (;;) {
    // BN_rand_range gives 0 to prime - 1. Draws whose 16 bytes read as 0 or 1 are rejected by the
    // check below and drawn again.
    if (ssl::BN_rand_range(secret, prime) != 1)
      throw ssl::error("BN_rand_range");
    if (!ssl::BN_bn2binpad(secret.get(), m_private.data(), m_private.size()))
      throw std::logic_error("private value longer than 16 bytes");
    bool small = true;
    for (size_t i = 0; i + 1 < m_private.size(); ++i)
      small = small && m_private[i] == 0;
    if (!small || m_private.back() >= 2)
      break;
  }
  ssl::BIGNUM publicValue;
  if (ssl::BN_mod_exp(publicValue, base, secret, prime) != 1)
    throw ssl::error("BN_mod_exp");
  Protocol::PublicKey result{};
  ssl::BN_bn2binpad(publicValue.get(), result.data(), result.size());
  return result;
}

void DiffieHellmanEncryptionHandler::computeSharedKey(const Protocol::PublicKey& devicePublicKey) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const ssl::BIGNUM prime = number(m_prime);
  const ssl::BIGNUM devicePublic = number(devicePublicKey);
  const ssl::BIGNUM secret = number(m_private);
  ssl::BIGNUM shared;
  if (ssl::BN_mod_exp(shared, devicePublic, secret, prime) != 1)
    throw ssl::error("BN_mod_exp");
  // The shared value is padded with leading zeros to the key's size. Only after this does decrypt
  // stop passing data through.
  ssl::BN_bn2binpad(shared.get(), m_key.data(), m_key.size());
  // The private value is used once, so another exchange needs a fresh generateHostPublicKey first.
  secureZero(m_private.data(), m_private.size());
  m_haveKey = true;
}

void DiffieHellmanEncryptionHandler::decrypt(uint8_t* data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_haveKey)
    return; // no key: the data stays as received
  ssl::AES_KEY key;
  // The first 16 bytes of m_key form the AES-128 key. One 16-byte block is decrypted in place.
  ssl::AES_set_decrypt_key(m_key.data(), 128, key);
  ssl::AES_decrypt(data, data, key);
}

} // namespace Inkora::Skrib
