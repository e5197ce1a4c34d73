/*
 * Keeps the virtual tablet's key-exchange state and session key for one of two generations. For
 * DiffieHellman, setHostPublicKey picks a random secret and derives the device's public value and
 * a 16-byte shared session key from the stored prime and base. For Rsa, the host drives command
 * with encryption reports. It chooses key and padding types, uploads the RSA exponent and modulus,
 * and then has a symmetric key generated and encrypted to that RSA key. It reads that key back
 * through commandAnswer and follows progress in statusReport. Either way encryptBlock then
 * AES-encrypts 16-byte blocks, and renegotiation, reset and destruction wipe the old session key.
 */
#include "DeviceEncryption.hpp"

#include <Inkora/OpenSSL.hpp>
#include <Inkora/secureZero.hpp>

#include <algorithm>
#include <stdexcept>

namespace Inkora::Skrib::Virtual {

namespace ssl = Inkora::OpenSSL;
using P = Protocol;

namespace {

// The largest prime below 2^128, with base 5.
constexpr Protocol::DHprime TabletPrime = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x61};
constexpr Protocol::DHbase TabletBase = {0x00, 0x05};

// Modulus length in bytes for an RSA type, or 0 for an unknown type, which command treats as a
// rejection; keyBytes below does the same for AES key lengths.
size_t modulusBytes(uint8_t type) {
  switch (type) {
  case P::AsymmetricKeyType_RSA1024: return 128;
  case P::AsymmetricKeyType_RSA1536: return 192;
  case P::AsymmetricKeyType_RSA2048: return 256;
  default: return 0;
  }
}

size_t keyBytes(uint8_t type) {
  switch (type) {
  case P::SymmetricKeyType_AES128: return 16;
  case P::SymmetricKeyType_AES192: return 24;
  case P::SymmetricKeyType_AES256: return 32;
  default: return 0;
  }
}

} // namespace

DeviceEncryption::DeviceEncryption(TabletModel::Encryption generation) : m_generation(generation) { reset(); }

DeviceEncryption::~DeviceEncryption() { wipeKey(); }

void DeviceEncryption::wipeKey() {
  if (!m_sessionKey.empty())
    secureZero(m_sessionKey.data(), m_sessionKey.size());
  m_sessionKey.clear();
}

void DeviceEncryption::reset() {
  wipeKey();
  // Only the DiffieHellman generation gets the tablet's parameters; the others start with zeroed
  // ones, which they never use because setHostPublicKey returns early for them.
  const bool dh = m_generation == TabletModel::Encryption::DiffieHellman;
  m_prime = dh ? TabletPrime : Protocol::DHprime{};
  m_base = dh ? TabletBase : Protocol::DHbase{};
  m_hostPublicKey = {};
  m_devicePublicKey = {};
  m_exponent.clear();
  m_modulus.clear();
  m_encryptedKey.clear();
  // 1 means the step is not yet done; the steps in command set each status to 0, or RSAc to 2 when
  // encryption fails.
  m_statusRSAe = m_statusRSAn = m_statusRSAc = 1;
  m_lastResult = 0;
  m_readBackIndex = 0;
}

uint8_t DeviceEncryption::setHostPublicKey(const Protocol::PublicKey& hostPublicKey) {
  m_hostPublicKey = hostPublicKey;
  // Wiped before computing, so any early error return leaves keyReady false instead of keeping an
  // older key.
  wipeKey();
  if (m_generation != TabletModel::Encryption::DiffieHellman)
    return P::ErrorCode_None; // stored only
  const ssl::BIGNUM prime = ssl::BN_bin2bn(m_prime.data(), m_prime.size(), nullptr);
  const ssl::BIGNUM base = ssl::BN_bin2bn(m_base.data(), m_base.size(), nullptr);
  if (ssl::BN_num_bytes(prime) == 0 || ssl::BN_num_bytes(base) == 0)
    return P::ErrorCode_BadParameter;
  ssl::BIGNUM secret;
  // BN_rand_range draws from 0 up to the prime minus 1, and a zero secret is drawn again.
  do {
    if (ssl::BN_rand_range(secret, prime) != 1)
      return P::ErrorCode_BadParameter;
  } while (ssl::BN_num_bytes(secret) == 0);
  ssl::BIGNUM devicePublic;
  ssl::BIGNUM shared;
  const ssl::BIGNUM hostPublic = ssl::BN_bin2bn(hostPublicKey.data(), hostPublicKey.size(), nullptr);
  if (ssl::BN_mod_exp(devicePublic, base, secret, prime) != 1 || ssl::BN_mod_exp(shared, hostPublic, secret, prime) != 1)
    return P::ErrorCode_BadParameter;
  // Both results are left-padded with zeros to fixed widths: a shared value with 15 significant
  // bytes becomes a 16-byte key with a leading zero byte.
  ssl::BN_bn2binpad(devicePublic.get(), m_devicePublicKey.data(), m_devicePublicKey.size());
  m_sessionKey.assign(16, 0);
  ssl::BN_bn2binpad(shared.get(), m_sessionKey.data(), m_sessionKey.size());
  return P::ErrorCode_None;
}

uint8_t DeviceEncryption::command(const uint8_t* report, size_t length, bool& announce) {
  announce = false;
  // The report holds the id, command number, parameter and length or index, then 64 data bytes, so
  // shorter reports are refused; each outcome is also kept in m_lastResult for byte 7 of the
  // status report.
  if (m_generation != TabletModel::Encryption::Rsa || length < 68)
    return m_lastResult = P::ErrorCode_WrongReportId;
  const uint8_t number = report[1], parameter = report[2], lengthOrIndex = report[3];
  const uint8_t* data = report + 4;
  switch (number) {
  case P::EncryptionCommandNumber_SetEncryptionType: {
    // Byte 3 packs the padding type in its top two bits and the RSA type in the low six: 0x82
    // gives padding 2 and type 2.
    const uint8_t padding = lengthOrIndex >> 6, asymmetric = lengthOrIndex & 0x3F;
    if (keyBytes(parameter) == 0 || modulusBytes(asymmetric) == 0 || padding > P::AsymmetricPaddingType_OAEP)
      return m_lastResult = P::ErrorCode_BadParameter;
    m_symmetricKeyType = parameter;
    m_paddingType = padding;
    m_asymmetricKeyType = asymmetric;
    m_exponent.clear();
    m_modulus.clear();
    m_encryptedKey.clear();
    m_statusRSAe = m_statusRSAn = m_statusRSAc = 1;
    wipeKey();
    return m_lastResult = P::ErrorCode_None;
  }
  case P::EncryptionCommandNumber_SetParameterBlock:
    if (lengthOrIndex == 0 || lengthOrIndex > 64)
      return m_lastResult = P::ErrorCode_BadParameter;
    if (parameter == P::EncryptionCommandParameterBlockIndex_RSAe) {
      m_exponent.assign(data, data + lengthOrIndex);
      m_statusRSAe = 0;
    } else if (parameter == P::EncryptionCommandParameterBlockIndex_RSAn) {
      // The modulus arrives in blocks of up to 64 bytes that accumulate. For a 256-byte modulus,
      // four full blocks bring its status to 0, and a block after that, or after an overshoot,
      // starts a new upload.
      if (m_modulus.size() >= modulusBytes(m_asymmetricKeyType))
        m_modulus.clear(); // a new upload
      m_modulus.insert(m_modulus.end(), data, data + lengthOrIndex);
      m_statusRSAn = m_modulus.size() == modulusBytes(m_asymmetricKeyType) ? 0 : 1;
    } else {
      return m_lastResult = P::ErrorCode_BadParameter;
    }
    return m_lastResult = P::ErrorCode_None;
  case P::EncryptionCommandNumber_GetParameterBlock:
    if (parameter != P::EncryptionCommandParameterBlockIndex_RSAc || m_encryptedKey.empty())
      return m_lastResult = P::ErrorCode_BadParameter;
    // The index is not checked here; commandAnswer returns an empty block when it lies past the
    // encrypted key.
    m_readBackIndex = lengthOrIndex;
    return m_lastResult = P::ErrorCode_None;
  case P::EncryptionCommandNumber_GenerateSymmetricKey: {
    // Needs an uploaded exponent and a complete modulus; the types come from the last
    // SetEncryptionType, or from the defaults.
    if (m_statusRSAe != 0 || m_statusRSAn != 0)
      return m_lastResult = P::ErrorCode_WrongState;
    std::vector<uint8_t> key(keyBytes(m_symmetricKeyType));
    ssl::RAND_pseudo_bytes(key.data(), static_cast<int>(key.size()));
    ssl::RSA rsa;
    if (ssl::RSA_set0_key(rsa, ssl::BN_bin2bn(m_modulus.data(), m_modulus.size(), nullptr),
                          ssl::BN_bin2bn(m_exponent.data(), m_exponent.size(), nullptr), nullptr) != 1)
      return m_lastResult = P::ErrorCode_BadParameter;
    const size_t size = m_modulus.size();
    std::vector<uint8_t> in, out(size);
    int padding;
    // Without padding the input must be as long as the modulus: a 32-byte key goes at offset 224
    // of a 256-byte block.
    if (m_paddingType == P::AsymmetricPaddingType_None) {
      in.assign(size, 0); // the key right-aligned in a block of zeros
      std::copy(key.begin(), key.end(), in.end() - static_cast<std::ptrdiff_t>(key.size()));
      padding = ssl::RSA_NO_PADDING;
    } else {
      in = key;
      padding = m_paddingType == P::AsymmetricPaddingType_PKCS1 ? ssl::RSA_PKCS1_PADDING : ssl::RSA_PKCS1_OAEP_PADDING;
    }
    // Any byte count other than the modulus length is treated below as a failed encryption.
    const size_t written = ssl::RSA_public_encrypt(in.size(), in.data(), out.data(), rsa, padding);
    secureZero(in.data(), in.size());
    if (written != size) {
      secureZero(key.data(), key.size());
      m_statusRSAc = 2;
      announce = true;
      return m_lastResult = P::ErrorCode_None; // the status report tells the host
    }
    wipeKey();
    m_sessionKey = std::move(key);
    m_encryptedKey = std::move(out);
    m_statusRSAc = 0;
    announce = true;
    return m_lastResult = P::ErrorCode_None;
  }
  default:
    return m_lastResult = P::ErrorCode_BadParameter;
  }
}

Report DeviceEncryption::commandAnswer(size_t length) const {
  Report r(std::max<size_t>(length, 68), 0);
  r[0] = P::ReportId_EncryptionCommand;
  r[1] = P::EncryptionCommandNumber_GetParameterBlock;
  r[2] = P::EncryptionCommandParameterBlockIndex_RSAc;
  // With a 256-byte key, index 2 gives bytes 128 to 191 and length 64; index 4 starts at 256, past
  // the end, so the block and its length byte stay zero.
  const size_t offset = static_cast<size_t>(m_readBackIndex) * 64;
  if (offset < m_encryptedKey.size()) {
    const size_t n = std::min<size_t>(64, m_encryptedKey.size() - offset);
    r[3] = static_cast<uint8_t>(n);
    std::copy_n(m_encryptedKey.begin() + static_cast<std::ptrdiff_t>(offset), n, r.begin() + 4);
  }
  return r;
}

Report DeviceEncryption::statusReport(size_t length) const {
  // Byte 2 packs the types the same way as SetEncryptionType's byte 3, and byte 3 stays zero.
  Report r(std::max<size_t>(length, 17), 0);
  r[0] = P::ReportId_EncryptionStatus;
  r[1] = m_symmetricKeyType;
  r[2] = static_cast<uint8_t>((m_paddingType << 6) | (m_asymmetricKeyType & 0x3F));
  r[4] = m_statusRSAe;
  r[5] = m_statusRSAn;
  r[6] = m_statusRSAc;
  r[7] = m_lastResult;
  r[8] = 0x07; // random numbers, SHA-1 and AES available
  return r;
}

void DeviceEncryption::encryptBlock(uint8_t* block) const {
  ssl::AES_KEY key;
  // The key size in bits follows the session key: 16 bytes give AES-128 and 32 give AES-256.
  // keyReady must hold first, and the key schedule is rebuilt on every call.
  ssl::AES_set_encrypt_key(m_sessionKey.data(), static_cast<int>(m_sessionKey.size() * 8), key);
  ssl::AES_encrypt(block, block, key);
}

} // namespace Inkora::Skrib::Virtual
