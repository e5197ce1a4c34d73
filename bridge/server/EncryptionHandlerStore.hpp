/*
 * Binds the generic proxy store to the Diffie-Hellman handler proxy, so "Constructor" calls under
 * this class name create EncryptionHandlerX instances.
 */
#pragma once

#include "EncryptionHandlerX.hpp"
#include "EncryptionProxyStore.hpp"

namespace Inkora::skrib_capturo::server {

/// "Inkora.Skrib.EncryptionHandler": Diffie-Hellman proxies.
class EncryptionHandlerStore : public EncryptionProxyStore<EncryptionHandlerX, Skrib::EncryptionHandler> {
public:
  using EncryptionProxyStore::EncryptionProxyStore;
  static constexpr const char* Name = EncryptionHandlerX::Name;
};

} // namespace Inkora::skrib_capturo::server
