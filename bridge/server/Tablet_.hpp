#pragma once

#include <Inkora/Skrib/EncryptionHandler.hpp>
#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/Tablet.hpp>

#include <atomic>
#include <memory>

namespace Inkora::skrib_capturo::server {

/// A page's tablet: the SDK Tablet with the encryption proxies it was built
/// with, and whether its interface is a TLS one (report forwarders frame
/// TLS reports differently).
class Tablet_ {
public:
  Tablet_(std::shared_ptr<Skrib::EncryptionHandler> encryptionHandler,
          std::shared_ptr<Skrib::EncryptionHandler2> encryptionHandler2);
  Tablet_(const Tablet_&) = delete;
  Tablet_& operator=(const Tablet_&) = delete;

  Skrib::Tablet& tablet() { return m_tablet; }
  bool isTls() const { return m_isTls; }

  /// Attaches `intf`. Interfaces may be in use elsewhere (protocol objects
  /// refer to them), so a failing attach never destroys one: it comes back
  /// in `intf` (or, when even that fails, stays in the tablet) and the
  /// error is rethrown.
  void attach(std::unique_ptr<Skrib::Interface>& intf);
  /// The interface, taken out of the tablet (null when there is none).
  std::unique_ptr<Skrib::Interface> detach();

private:
  // The proxies outlive the tablet, which calls them until it is gone.
  std::shared_ptr<Skrib::EncryptionHandler> m_encryptionHandler;
  std::shared_ptr<Skrib::EncryptionHandler2> m_encryptionHandler2;
  Skrib::Tablet m_tablet;
  std::atomic<bool> m_isTls{false};
};

} // namespace Inkora::skrib_capturo::server
