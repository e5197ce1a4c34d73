/*
 * Wraps an SDK tablet together with the encryption proxies it was built with, and tracks whether
 * its attached interface is a TLS one.
 */
#include "Tablet_.hpp"

#include <Inkora/Skrib/Linux/TlsInterface.hpp>

namespace Inkora::skrib_capturo::server {

Tablet_::Tablet_(std::shared_ptr<Skrib::EncryptionHandler> encryptionHandler,
                 std::shared_ptr<Skrib::EncryptionHandler2> encryptionHandler2)
    : m_encryptionHandler(std::move(encryptionHandler)), m_encryptionHandler2(std::move(encryptionHandler2)),
      m_tablet(m_encryptionHandler, m_encryptionHandler2) {}

void Tablet_::attach(std::unique_ptr<Skrib::Interface>& intf) {
  const bool isTls = dynamic_cast<Skrib::TlsInterface*>(intf.get()) != nullptr;
  try {
    m_isTls = isTls;
    m_tablet.attach(std::move(intf));
  } catch (...) {
    try {
      intf = m_tablet.detach();
    } catch (...) {
      // The interface stays attached; it is still alive.
    }
    // The flag is cleared only when the interface came back out; while it stays attached, the flag
    // keeps its value.
    if (intf)
      m_isTls = false;
    throw;
  }
}

std::unique_ptr<Skrib::Interface> Tablet_::detach() {
  std::unique_ptr<Skrib::Interface> intf = m_tablet.detach();
  m_isTls = false;
  return intf;
}

} // namespace Inkora::skrib_capturo::server
