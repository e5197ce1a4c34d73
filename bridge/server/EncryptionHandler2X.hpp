/*
 * Declares the RSA encryption handler proxy, which forwards each call-back to the page over
 * PageCallback under the name below.
 */
#pragma once

#include "PageCallback.hpp"

#include <Inkora/Skrib/EncryptionHandler.hpp>

namespace Inkora::skrib_capturo::server {

/// The RSA encryption handler whose keys live in the page.
class EncryptionHandler2X : public Skrib::EncryptionHandler2 {
public:
  static constexpr const char* Name = "Inkora.Skrib.EncryptionHandler2";

  // `id` is the instance id the store hands out. `streamId` goes to PageCallback together with
  // Name.
  EncryptionHandler2X(PromiseTable& promises, PageCallback::Send send, uint64_t id, uint64_t streamId);

  void reset() override;
  void clearKeys() override;
  void getParameters(Skrib::Protocol::SymmetricKeyType& symmetricKeyType,
                     Skrib::Protocol::AsymmetricPaddingType& asymmetricPaddingType,
                     Skrib::Protocol::AsymmetricKeyType& asymmetricKeyType) override;
  std::vector<uint8_t> getPublicExponent() override;
  std::vector<uint8_t> generatePublicKey() override;
  void computeSessionKey(const std::vector<uint8_t>& data) override;
  void decrypt(uint8_t* data) override;

  // The store's id for this proxy, as returned to the page by "Constructor".
  uint64_t id() const { return m_id; }

private:
  // Used only to check that the session is still open before reset.
  PromiseTable& m_promises;
  PageCallback m_page;
  uint64_t m_id;
};

} // namespace Inkora::skrib_capturo::server
