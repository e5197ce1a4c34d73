#pragma once

#include "PageCallback.hpp"

#include <Inkora/Skrib/EncryptionHandler.hpp>

namespace Inkora::skrib_capturo::server {

/// The Diffie-Hellman encryption handler whose keys live in the page: every
/// call-back becomes an event the page answers with "set_value".
class EncryptionHandlerX : public Skrib::EncryptionHandler {
public:
  static constexpr const char* Name = "Inkora.Skrib.EncryptionHandler";

  EncryptionHandlerX(PromiseTable& promises, PageCallback::Send send, uint64_t id, uint64_t streamId);

  void reset() override;
  void clearKeys() override;
  bool requireDH() override;
  void setDH(const Skrib::Protocol::DHprime& dhPrime, const Skrib::Protocol::DHbase& dhBase) override;
  Skrib::Protocol::PublicKey generateHostPublicKey() override;
  void computeSharedKey(const Skrib::Protocol::PublicKey& devicePublicKey) override;
  void decrypt(uint8_t* data) override;

  uint64_t id() const { return m_id; }

private:
  PromiseTable& m_promises;
  PageCallback m_page;
  uint64_t m_id;
};

} // namespace Inkora::skrib_capturo::server
