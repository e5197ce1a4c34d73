/*
 * Binds the generic proxy store to the RSA handler proxy, so "Constructor" calls under this class
 * name create EncryptionHandler2X instances.
 */
#pragma once

#include "EncryptionHandler2X.hpp"
#include "EncryptionProxyStore.hpp"

namespace Inkora::skrib_capturo::server {

/// "Inkora.Skrib.EncryptionHandler2": RSA proxies.
class EncryptionHandler2Store : public EncryptionProxyStore<EncryptionHandler2X, Skrib::EncryptionHandler2> {
public:
  using EncryptionProxyStore::EncryptionProxyStore;
  static constexpr const char* Name = EncryptionHandler2X::Name;
};

} // namespace Inkora::skrib_capturo::server
