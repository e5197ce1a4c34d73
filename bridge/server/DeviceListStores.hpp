/*
 * Three listing classes, each joining a method table through ProcessCall to a StoreBase. They
 * declare no data members: every answer comes fresh from the library's current device or port
 * list, so each call may return a different array.
 */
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

  // Replies with the current USB tablets as an array of records.
  void getUsbDevices(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "idVendor", "idProduct": 16-bit numbers.
  void isSupportedUsbDevice(json::Object::Ptr& reply, const json::Object::Ptr& call);
};

/// "Inkora.Skrib.GetTlsDevices": the attached TLS tablets (static).
class GetTlsDevicesStore : public StoreBase, public ProcessCall<GetTlsDevicesStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.GetTlsDevices";
  const char* className() const override { return Name; }
  static const Table& methods();

  void getTlsDevices(json::Object::Ptr& reply, const json::Object::Ptr& call);
  // Uses the USB vendor/product check, not a TLS-specific one.
  void isSupportedUsbDevice(json::Object::Ptr& reply, const json::Object::Ptr& call);
};

/// "Inkora.Skrib.GetSerialPorts": this machine's serial ports (static).
class GetSerialPortsStore : public StoreBase, public ProcessCall<GetSerialPortsStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.GetSerialPorts";
  const char* className() const override { return Name; }
  static const Table& methods();

  // Replies with this machine's serial ports as an array of records.
  void getSerialPorts(json::Object::Ptr& reply, const json::Object::Ptr& call);
};

} // namespace Inkora::skrib_capturo::server
