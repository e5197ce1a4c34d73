#pragma once

#include "ProcessCall.hpp"
#include "StoreBase.hpp"

namespace Inkora::skrib_capturo::server {

/// "Inkora.Skrib.GetUsbDevices": the attached USB tablets (static).
class GetUsbDevicesStore : public StoreBase, public ProcessCall<GetUsbDevicesStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.GetUsbDevices";
  const char* className() const override { return Name; }
  static const Table& methods();

  void getUsbDevices(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "idVendor", "idProduct": 16-bit numbers.
  void isSupportedUsbDevice(json::Object::Ptr& reply, const json::Object::Ptr& call);

  /// The supported-device test of a call's "idVendor" and "idProduct".
  static bool isSupported(const json::Object::Ptr& call);
};

} // namespace Inkora::skrib_capturo::server
