// A page's message as the server's session takes it: any text must yield
// exactly one compact JSON reply with "success" and "ticket" (or no reply at
// all), never a crash, a hang or a leak.
//
// Input: byte 0 picks a class, byte 1 one of its methods, the rest is a JSON
// object of parameters merged into the call (or, when it is no JSON object,
// the whole message as it stands). Instances of the chosen class made
// beforehand are named by "id" unless the parameters say otherwise. Methods
// that reach outside the process (connecting devices, listing buses) or wait
// as long as the input says are left out.
#include "JsonValue.hpp"
#include "Session.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Inkora::skrib_capturo::server;

namespace {

struct ClassMethods {
  std::string scope;
  std::vector<std::string> methods;
};

template <class Store> ClassMethods tableOf() {
  ClassMethods entry{Store::Name, {}};
  for (const auto& [name, method] : Store::methods()) {
    (void)method;
    // Out of the process (devices, buses) or waiting as long as the input
    // asks (retries with pauses, background key generation).
    const bool excluded = name == "connect" || name == "getUsbDevices" || name == "getTlsDevices" ||
                          name == "getSerialPorts" || name == "writeRomImage" ||
                          name == "generateSymmetricKeyAndWaitForEncryptionStatus";
    if (!excluded)
      entry.methods.push_back(name);
  }
  std::sort(entry.methods.begin(), entry.methods.end());
  return entry;
}

const std::vector<ClassMethods>& classes() {
  static const std::vector<ClassMethods> all = [] {
    std::vector<ClassMethods> list{
        tableOf<DataStore>(),           tableOf<ProtocolHelperStore>(), tableOf<SerialProtocolStore>(),
        tableOf<UsbInterfaceStore>(),   tableOf<TlsInterfaceStore>(),   tableOf<SerialInterfaceStore>(),
        tableOf<ProtocolStore>(),       tableOf<TabletStore>(),         tableOf<ReportHandlerStore>(),
        {EncryptionHandlerStore::Name, {"Constructor", "set_value", "other"}},
        {EncryptionHandler2Store::Name, {"Constructor", "set_value", "other"}},
    };
    return list;
  }();
  return all;
}

json::Object::Ptr parseObject(const std::string& text) {
  try {
    const json::Var value = json::parse(text);
    if (value.type() == typeid(json::Object::Ptr))
      return value.extract<json::Object::Ptr>();
  } catch (...) {
  }
  return nullptr;
}

/// Makes one instance of each class with instances; their ids by scope.
std::vector<std::pair<std::string, std::string>> makeInstances(Session& session) {
  std::vector<std::pair<std::string, std::string>> ids;
  const char* constructors[] = {
      R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":"iVBORw0KGgo="})",
      R"({"scope":"Inkora.Skrib.SerialInterface","function":"Constructor"})",
      R"({"scope":"Inkora.Skrib.UsbInterface","function":"Constructor"})",
      R"({"scope":"Inkora.Skrib.TlsInterface","function":"Constructor"})",
      R"({"scope":"Inkora.Skrib.Tablet","function":"Constructor","hasIntf":false})",
      R"({"scope":"Inkora.Skrib.EncryptionHandler","function":"Constructor","streamId":1})",
  };
  for (const char* constructor : constructors) {
    const auto reply = parseObject(session.processCall(constructor).first);
    if (reply && reply->has("data") && reply->isObject("data")) {
      const auto reference = reply->getObject("data");
      ids.emplace_back(reference->getValue<std::string>("scope"), reference->getValue<std::string>("id"));
    }
  }
  // A protocol on the (unconnected) serial interface.
  for (const auto& [scope, id] : ids) {
    if (scope == "Inkora.Skrib.SerialInterface") {
      const auto reply = parseObject(session.processCall(
          R"({"scope":"Inkora.Skrib.Protocol","function":"Constructor","intf":{"scope":"Inkora.Skrib.SerialInterface","id":")" +
          id + "\"}}").first);
      if (reply && reply->isObject("data"))
        ids.emplace_back("Inkora.Skrib.Protocol", reply->getObject("data")->getValue<std::string>("id"));
    }
  }
  return ids;
}

void checkReply(const std::pair<std::string, bool>& result) {
  if (!result.second)
    return;
  const json::Object::Ptr object = parseObject(result.first);
  if (!object || !object->has("success") || !object->has("ticket"))
    std::abort();
  if (!object->getValue<bool>("success") && !object->has("error"))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session session(1, [](const std::string&, uint64_t) {});
  const auto ids = makeInstances(session);
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size >= 2) {
    const ClassMethods& entry = classes()[data[0] % classes().size()];
    const std::string& method = entry.methods[data[1] % entry.methods.size()];
    json::Object::Ptr call = parseObject(text.substr(2));
    if (call) {
      call->set("scope", entry.scope);
      call->set("function", method);
      if (!call->has("id")) {
        for (const auto& [scope, id] : ids)
          if (scope == entry.scope)
            call->set("id", id);
      }
      text = json::stringify(call);
    }
  }
  // Twice, so that instances made by the first call are found by the second.
  for (int i = 0; i < 2; ++i)
    checkReply(session.processCall(text));
  return 0;
}
