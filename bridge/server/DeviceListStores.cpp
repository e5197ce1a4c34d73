/*
 * Method tables and handlers for three listing classes. Each asks the library for its current list
 * on every call and turns the list into a JSON array of records. The USB and TLS classes also
 * answer the same vendor/product support check.
 */
#include "DeviceListStores.hpp"

#include "Records.hpp"

namespace Inkora::skrib_capturo::server {

namespace {

// Converts each element with records::toJson and keeps the list's order; an empty list gives an
// empty array.
template <class List> json::Array::Ptr recordArray(const List& list) {
  json::Array::Ptr array = new json::Array;
  for (const auto& item : list)
    array->add(records::toJson(item));
  return array;
}

// Both the USB and the TLS store answer isSupportedUsbDevice through this helper, reading 16-bit
// vendor and product ids from the call.
bool isSupported(const json::Object::Ptr& call) {
  return Skrib::isSupportedUsbDevice(json::getParam<uint16_t>(call, "idVendor"),
                                     json::getParam<uint16_t>(call, "idProduct"));
}

} // namespace

const GetUsbDevicesStore::Table& GetUsbDevicesStore::methods() {
  static const Table table{{"getUsbDevices", &GetUsbDevicesStore::getUsbDevices},
                           {"isSupportedUsbDevice", &GetUsbDevicesStore::isSupportedUsbDevice}};
  return table;
}

void GetUsbDevicesStore::getUsbDevices(json::Object::Ptr& reply, const json::Object::Ptr&) {
  reply->set("data", recordArray(Skrib::getUsbDevices()));
}

void GetUsbDevicesStore::isSupportedUsbDevice(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  reply->set("data", isSupported(call));
}

// The TLS table also offers isSupportedUsbDevice, with the same USB id check.
const GetTlsDevicesStore::Table& GetTlsDevicesStore::methods() {
  static const Table table{{"getTlsDevices", &GetTlsDevicesStore::getTlsDevices},
                           {"isSupportedUsbDevice", &GetTlsDevicesStore::isSupportedUsbDevice}};
  return table;
}

void GetTlsDevicesStore::getTlsDevices(json::Object::Ptr& reply, const json::Object::Ptr&) {
  reply->set("data", recordArray(Skrib::getTlsDevices()));
}

void GetTlsDevicesStore::isSupportedUsbDevice(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  reply->set("data", isSupported(call));
}

const GetSerialPortsStore::Table& GetSerialPortsStore::methods() {
  static const Table table{{"getSerialPorts", &GetSerialPortsStore::getSerialPorts}};
  return table;
}

// The reply call object is ignored; the ports are listed anew on each call.
void GetSerialPortsStore::getSerialPorts(json::Object::Ptr& reply, const json::Object::Ptr&) {
  reply->set("data", recordArray(Skrib::getSerialPorts()));
}

} // namespace Inkora::skrib_capturo::server
