/*
 * Declares the instance-less store for TLS tablets. Its table offers the device listing and the
 * USB support test, and ProcessCall dispatches to them.
 */
#pragma once

#include "ProcessCall.hpp"
#include "StoreBase.hpp"

namespace Inkora::skrib_capturo::server {

/// "Inkora.Skrib.GetTlsDevices": the attached TLS tablets (static).
class GetTlsDevicesStore : public StoreBase, public ProcessCall<GetTlsDevicesStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.GetTlsDevices";
  const char* className() const override { return Name; }
  static const Table& methods();

  void getTlsDevices(json::Object::Ptr& reply, const json::Object::Ptr& call);
  // Forwards to GetUsbDevicesStore::isSupported.
  void isSupportedUsbDevice(json::Object::Ptr& reply, const json::Object::Ptr& call);
};

} // namespace Inkora::skrib_capturo::server
