#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/EncryptionHandler.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace Inkora::Skrib {

/// A ready-made handler for the RSA generation: makes an RSA key pair of the
/// chosen size (exponent 65537), takes the tablet's AES key encrypted to it
/// with the chosen padding (none: the key right-aligned in a block of zeros
/// as long as the modulus; PKCS#1 v1.5; OAEP with SHA-1 and MGF1-SHA-1), and
/// decrypts every 16-byte block with that key (ECB).
class INKORA_API RsaEncryptionHandler : public EncryptionHandler2 {
public:
  explicit RsaEncryptionHandler(Protocol::SymmetricKeyType symmetricKeyType = Protocol::SymmetricKeyType_AES256,
                                Protocol::AsymmetricPaddingType paddingType = Protocol::AsymmetricPaddingType_OAEP,
                                Protocol::AsymmetricKeyType asymmetricKeyType = Protocol::AsymmetricKeyType_RSA2048);
  ~RsaEncryptionHandler() override;

  void reset() override;
  void clearKeys() override;
  void getParameters(Protocol::SymmetricKeyType& symmetricKeyType,
                     Protocol::AsymmetricPaddingType& asymmetricPaddingType,
                     Protocol::AsymmetricKeyType& asymmetricKeyType) override;
  std::vector<uint8_t> getPublicExponent() override;
  std::vector<uint8_t> generatePublicKey() override;
  void computeSessionKey(const std::vector<uint8_t>& data) override;
  void decrypt(uint8_t* data) override;

private:
  struct Keys;
  std::mutex m_mutex;
  Protocol::SymmetricKeyType m_symmetricKeyType;
  Protocol::AsymmetricPaddingType m_paddingType;
  Protocol::AsymmetricKeyType m_asymmetricKeyType;
  std::unique_ptr<Keys> m_keys;
};

} // namespace Inkora::Skrib
