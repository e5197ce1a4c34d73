/*
 * Declares a store without instances whose only page method lists serial ports. ProcessCall
 * dispatches calls through the table that methods() returns.
 */
#pragma once

#include "ProcessCall.hpp"
#include "StoreBase.hpp"

namespace Inkora::skrib_capturo::server {

/// "Inkora.Skrib.GetSerialPorts": this machine's serial ports (static).
class GetSerialPortsStore : public StoreBase, public ProcessCall<GetSerialPortsStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.GetSerialPorts";
  const char* className() const override { return Name; }
  static const Table& methods();

  // Ignores the call's parameters and replies with the current port list under "data".
  void getSerialPorts(json::Object::Ptr& reply, const json::Object::Ptr& call);
};

} // namespace Inkora::skrib_capturo::server
