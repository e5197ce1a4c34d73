/*
 * Lists attached USB tablets and answers whether a vendor and product id pair is supported. The
 * test lives in the static isSupported so the TLS store can reuse it.
 */
#include "GetUsbDevicesStore.hpp"

#include "Records.hpp"

namespace Inkora::skrib_capturo::server {

const GetUsbDevicesStore::Table& GetUsbDevicesStore::methods() {
  static const Table table{{"getUsbDevices", &GetUsbDevicesStore::getUsbDevices},
                           {"isSupportedUsbDevice", &GetUsbDevicesStore::isSupportedUsbDevice}};
  return table;
}

bool GetUsbDevicesStore::isSupported(const json::Object::Ptr& call) {
  // Vendor id first, then product id, both read from the call as uint16_t before the library is
  // asked.
  return Skrib::isSupportedUsbDevice(json::getParam<uint16_t>(call, "idVendor"),
                                     json::getParam<uint16_t>(call, "idProduct"));
}

// Ignores the call's parameters and replies with the current device list under "data".
void GetUsbDevicesStore::getUsbDevices(json::Object::Ptr& reply, const json::Object::Ptr&) {
  reply->set("data", records::toJsonArray(Skrib::getUsbDevices()));
}

void GetUsbDevicesStore::isSupportedUsbDevice(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  // The boolean is the whole reply under "data".
  reply->set("data", isSupported(call));
}

} // namespace Inkora::skrib_capturo::server
