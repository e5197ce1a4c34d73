#pragma once

#include "InterfaceStore.hpp"

#include <Inkora/Skrib/Linux/UsbInterface.hpp>

namespace Inkora::skrib_capturo::server {

/// "Inkora.Skrib.UsbInterface": USB HID connections.
class UsbInterfaceStore : public InterfaceStore<UsbInterfaceStore, Skrib::UsbInterface> {
public:
  static constexpr const char* Name = "Inkora.Skrib.UsbInterface";
  const char* className() const override { return Name; }
  static const Table& methods();

  /// "usbDevice": the device record; "exclusiveLock": bool.
  void connect(json::Object::Ptr& reply, const json::Object::Ptr& call);
};

} // namespace Inkora::skrib_capturo::server
