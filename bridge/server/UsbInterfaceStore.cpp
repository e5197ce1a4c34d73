/*
 * Connects a USB interface instance to a device record, with or without an exclusive lock, and
 * replies with the resulting error code as JSON; its method table is built once, on first use.
 */
#include "UsbInterfaceStore.hpp"

namespace Inkora::skrib_capturo::server {

const UsbInterfaceStore::Table& UsbInterfaceStore::methods() {
  static const Table table = commonMethods(true);
  return table;
}

void UsbInterfaceStore::connect(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Skrib::UsbInterface& intf = getInstance(call);
  const auto device = records::getRecord<Skrib::UsbDevice>(call, "usbDevice");
  const bool exclusiveLock = json::getParam<bool>(call, "exclusiveLock");
  reply->set("data", records::toJson(intf.connect(device, exclusiveLock)));
}

} // namespace Inkora::skrib_capturo::server
