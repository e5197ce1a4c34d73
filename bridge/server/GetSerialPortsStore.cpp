/*
 * Serves the single static serial-port listing method, converting the library's list into a JSON
 * array of records.
 */
#include "GetSerialPortsStore.hpp"

#include "Records.hpp"

namespace Inkora::skrib_capturo::server {

const GetSerialPortsStore::Table& GetSerialPortsStore::methods() {
  // Built once on first use. It maps the page's function name to the member that handles it.
  static const Table table{{"getSerialPorts", &GetSerialPortsStore::getSerialPorts}};
  return table;
}

void GetSerialPortsStore::getSerialPorts(json::Object::Ptr& reply, const json::Object::Ptr&) {
  reply->set("data", records::toJsonArray(Skrib::getSerialPorts()));
}

} // namespace Inkora::skrib_capturo::server
