// A page's message as the server's session takes it: any text must yield
// exactly one compact JSON reply with "success" and "ticket" (or no reply at
// all), never a crash, a hang or a leak.
#include "JsonValue.hpp"
#include "Session.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Inkora::skrib_capturo::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session session(1, [](const std::string&, uint64_t) {});
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Twice, so that instances made by the first call are found by ids in
  // the second.
  for (int i = 0; i < 2; ++i) {
    const auto [reply, returnCall] = session.processCall(text);
    if (!returnCall)
      continue;
    const json::Object::Ptr object = json::parse(reply).extract<json::Object::Ptr>();
    if (!object || !object->has("success") || !object->has("ticket"))
      std::abort();
    if (!object->getValue<bool>("success") && !object->has("error"))
      std::abort();
  }
  return 0;
}
