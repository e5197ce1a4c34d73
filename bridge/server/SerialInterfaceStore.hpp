#pragma once

#include "InterfaceStore.hpp"

#include <Inkora/Skrib/Linux/SerialInterface.hpp>

namespace Inkora::skrib_capturo::server {

/// "Inkora.Skrib.SerialInterface": serial-port connections.
class SerialInterfaceStore : public InterfaceStore<SerialInterfaceStore, Skrib::SerialInterface> {
public:
  static constexpr const char* Name = "Inkora.Skrib.SerialInterface";
  const char* className() const override { return Name; }
  static const Table& methods();

  /// "fileName": the port's path; "baudRate": number; "useCrc": bool.
  void connect(json::Object::Ptr& reply, const json::Object::Ptr& call);
};

} // namespace Inkora::skrib_capturo::server
