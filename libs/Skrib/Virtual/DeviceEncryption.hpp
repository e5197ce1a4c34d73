#pragma once
// The virtual tablet's side of pen-data encryption (used under the tablet's
// lock): Diffie-Hellman over its 16-byte prime, or an AES key it makes and
// sends encrypted to the host's RSA key; then AES-ECB over 16-byte blocks.

#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/Report.hpp>
#include <Inkora/Skrib/Virtual/TabletModel.hpp>

#include <cstdint>
#include <vector>

namespace Inkora::Skrib::Virtual {

class DeviceEncryption {
public:
  explicit DeviceEncryption(TabletModel::Encryption generation);
  ~DeviceEncryption();
  DeviceEncryption(const DeviceEncryption&) = delete;
  DeviceEncryption& operator=(const DeviceEncryption&) = delete;

  /// Back to the state after power-on; keys are wiped.
  void reset();

  Protocol::DHprime dhPrime() const { return m_prime; }
  Protocol::DHbase dhBase() const { return m_base; }
  void setDHprime(const Protocol::DHprime& prime) { m_prime = prime; }
  void setDHbase(const Protocol::DHbase& base) { m_base = base; }
  Protocol::PublicKey hostPublicKey() const { return m_hostPublicKey; }
  Protocol::PublicKey devicePublicKey() const { return m_devicePublicKey; }

  /// The host's public value: the tablet makes its own and the shared key.
  /// Returns an error code (BadParameter without parameters).
  uint8_t setHostPublicKey(const Protocol::PublicKey& hostPublicKey);

  /// An encryption command (report 64). Returns the result code; sets
  /// `announce` when an EncryptionStatus input report is due.
  uint8_t command(const uint8_t* report, size_t length, bool& announce);
  /// The answer to reading report 64: the parameter block asked for last.
  Report commandAnswer(size_t length) const;
  /// Report 80, as feature and as input report.
  Report statusReport(size_t length) const;

  bool keyReady() const { return !m_sessionKey.empty(); }
  /// Encrypts 16 bytes in place with the session key.
  void encryptBlock(uint8_t* block) const;

private:
  void wipeKey();

  TabletModel::Encryption m_generation;
  Protocol::DHprime m_prime{};
  Protocol::DHbase m_base{};
  Protocol::PublicKey m_hostPublicKey{};
  Protocol::PublicKey m_devicePublicKey{};
  std::vector<uint8_t> m_sessionKey;

  uint8_t m_symmetricKeyType = Protocol::SymmetricKeyType_AES256;
  uint8_t m_paddingType = Protocol::AsymmetricPaddingType_OAEP;
  uint8_t m_asymmetricKeyType = Protocol::AsymmetricKeyType_RSA2048;
  std::vector<uint8_t> m_exponent;
  std::vector<uint8_t> m_modulus;
  std::vector<uint8_t> m_encryptedKey;
  uint8_t m_statusRSAe = 1;
  uint8_t m_statusRSAn = 1;
  uint8_t m_statusRSAc = 1;
  uint8_t m_lastResult = 0;
  uint8_t m_readBackIndex = 0;
};

} // namespace Inkora::Skrib::Virtual
