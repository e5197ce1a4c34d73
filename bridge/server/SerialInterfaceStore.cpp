/*
 * Runs the page's calls on serial-port interface instances: the method table comes from the store
 * template, and "connect" reads the port parameters and returns the SDK's connect result as JSON.
 */
#include "SerialInterfaceStore.hpp"

namespace Inkora::skrib_capturo::server {

const SerialInterfaceStore::Table& SerialInterfaceStore::methods() {
  // Built once on first use and shared by every caller.
  static const Table table = commonMethods(true);
  return table;
}

void SerialInterfaceStore::connect(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Skrib::SerialInterface& intf = getInstance(call);
  const std::string fileName = json::getParam<std::string>(call, "fileName");
  const uint32_t baudRate = json::getParam<uint32_t>(call, "baudRate");
  const bool useCrc = json::getParam<bool>(call, "useCrc");
  reply->set("data", records::toJson(intf.connect(fileName, baudRate, useCrc)));
}

} // namespace Inkora::skrib_capturo::server
