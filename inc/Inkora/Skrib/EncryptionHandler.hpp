#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/Protocol.hpp>

#include <cstdint>
#include <vector>

namespace Inkora::Skrib {

/// The application's cryptography for the Diffie-Hellman generation of
/// pen-data encryption.
class INKORA_API EncryptionHandler {
public:
  virtual ~EncryptionHandler() = default;
  /// Forget everything about the current tablet.
  virtual void reset() = 0;
  /// Discard the current keys.
  virtual void clearKeys() = 0;
  /// True when the tablet's prime and base are needed before generating a key.
  virtual bool requireDH() = 0;
  virtual void setDH(const Protocol::DHprime& dhPrime, const Protocol::DHbase& dhBase) = 0;
  /// A new host key pair; returns the 16-byte public value.
  virtual Protocol::PublicKey generateHostPublicKey() = 0;
  /// Combines the tablet's public value with the host's private one.
  virtual void computeSharedKey(const Protocol::PublicKey& devicePublicKey) = 0;
  /// Decrypts 16 bytes in place with the session key.
  virtual void decrypt(uint8_t* data) = 0;
};

/// The application's cryptography for the RSA generation.
class INKORA_API EncryptionHandler2 {
public:
  virtual ~EncryptionHandler2() = default;
  virtual void reset() = 0;
  virtual void clearKeys() = 0;
  /// Chooses the algorithms; the caller pre-sets AES256, OAEP and RSA2048.
  virtual void getParameters(Protocol::SymmetricKeyType& symmetricKeyType,
                             Protocol::AsymmetricPaddingType& asymmetricPaddingType,
                             Protocol::AsymmetricKeyType& asymmetricKeyType) = 0;
  /// The RSA public exponent, most significant byte first; 1 to 64 bytes.
  virtual std::vector<uint8_t> getPublicExponent() = 0;
  /// A new RSA key pair of the chosen size; returns the modulus.
  virtual std::vector<uint8_t> generatePublicKey() = 0;
  /// The tablet's session key encrypted with the host's public key.
  virtual void computeSessionKey(const std::vector<uint8_t>& data) = 0;
  /// Decrypts 16 bytes in place with the session key.
  virtual void decrypt(uint8_t* data) = 0;
};

} // namespace Inkora::Skrib
