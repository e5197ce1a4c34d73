/*
 * Serves the TLS device listing and a USB support test. The test is delegated to
 * GetUsbDevicesStore so both stores answer it the same way.
 */
#include "GetTlsDevicesStore.hpp"

#include "GetUsbDevicesStore.hpp"
#include "Records.hpp"

namespace Inkora::skrib_capturo::server {

const GetTlsDevicesStore::Table& GetTlsDevicesStore::methods() {
  // The same "isSupportedUsbDevice" name as in the USB store, so a page can ask either class.
  static const Table table{{"getTlsDevices", &GetTlsDevicesStore::getTlsDevices},
                           {"isSupportedUsbDevice", &GetTlsDevicesStore::isSupportedUsbDevice}};
  return table;
}

void GetTlsDevicesStore::getTlsDevices(json::Object::Ptr& reply, const json::Object::Ptr&) {
  reply->set("data", records::toJsonArray(Skrib::getTlsDevices()));
}

// Takes the same "idVendor" and "idProduct" parameters and gives the same boolean as the USB
// store's method.
void GetTlsDevicesStore::isSupportedUsbDevice(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  reply->set("data", GetUsbDevicesStore::isSupported(call));
}

} // namespace Inkora::skrib_capturo::server
