#pragma once

#include "InterfaceStore.hpp"

#include <Inkora/Skrib/Linux/TlsInterface.hpp>

namespace Inkora::skrib_capturo::server {

/// "Inkora.Skrib.TlsInterface": tablets with a TLS session inside USB. No
/// queue methods.
class TlsInterfaceStore : public InterfaceStore<TlsInterfaceStore, Skrib::TlsInterface> {
public:
  static constexpr const char* Name = "Inkora.Skrib.TlsInterface";
  const char* className() const override { return Name; }
  static const Table& methods();

  /// "fileName": a TLS device record's "deviceName"; "connectOption": 1
  /// (out-of-band only) or 2 (TLS). Retries every 300 ms for up to 2 s, then
  /// asks for protocol level 1.
  void connect(json::Object::Ptr& reply, const json::Object::Ptr& call);
};

} // namespace Inkora::skrib_capturo::server
