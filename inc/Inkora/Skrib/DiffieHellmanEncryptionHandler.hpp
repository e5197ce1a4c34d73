#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/EncryptionHandler.hpp>

#include <array>
#include <cstdint>
#include <mutex>

namespace Inkora::Skrib {

/// A ready-made handler for the Diffie-Hellman generation: the tablet's
/// 16-byte prime and 2-byte base are big-endian numbers, the host and device
/// public values 16-byte big-endian numbers, and the 16-byte shared value is
/// the AES-128 key with which every 16-byte block is decrypted (ECB).
class INKORA_API DiffieHellmanEncryptionHandler : public EncryptionHandler {
public:
  DiffieHellmanEncryptionHandler();
  ~DiffieHellmanEncryptionHandler() override;

  void reset() override;
  void clearKeys() override;
  bool requireDH() override { return true; }
  void setDH(const Protocol::DHprime& dhPrime, const Protocol::DHbase& dhBase) override;
  Protocol::PublicKey generateHostPublicKey() override;
  void computeSharedKey(const Protocol::PublicKey& devicePublicKey) override;
  void decrypt(uint8_t* data) override;

private:
  std::mutex m_mutex; // decrypt may run while a new exchange starts
  Protocol::DHprime m_prime{};
  Protocol::DHbase m_base{};
  std::array<uint8_t, 16> m_private{};
  std::array<uint8_t, 16> m_key{};
  bool m_haveKey = false;
};

} // namespace Inkora::Skrib
