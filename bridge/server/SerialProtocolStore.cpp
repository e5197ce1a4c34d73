/*
 * Exposes the SDK's serial framing functions to the page. Each method reads its named parameters
 * from the call, runs one static function and puts the result under "data", with byte buffers sent
 * through json::bytes. The table maps each JSON method name to its member, and the store keeps no
 * state between calls.
 */
#include "SerialProtocolStore.hpp"

#include <Inkora/Skrib/SerialProtocol.hpp>

namespace Inkora::skrib_capturo::server {

namespace SP = Skrib::SerialProtocol;

const SerialProtocolStore::Table& SerialProtocolStore::methods() {
  // A function-local static is initialized once, thread-safely by the language, and is returned by
  // reference so it is never copied.
  static const Table table{
      {"getHeaderLength", &SerialProtocolStore::getHeaderLength},
      {"isStartReport", &SerialProtocolStore::isStartReport},
      {"decodeHasCrc", &SerialProtocolStore::decodeHasCrc},
      {"decodeEncodedDataLength", &SerialProtocolStore::decodeEncodedDataLength},
      {"calcEncodedDataLength", &SerialProtocolStore::calcEncodedDataLength},
      {"encodeHeader", &SerialProtocolStore::encodeHeader},
      {"encodeReport", &SerialProtocolStore::encodeReport},
      {"decodeData", &SerialProtocolStore::decodeData},
      {"checkCrcAndRemove", &SerialProtocolStore::checkCrcAndRemove},
  };
  return table;
}

void SerialProtocolStore::getHeaderLength(json::Object::Ptr& reply, const json::Object::Ptr&) {
  reply->set("data", SP::getHeaderLength());
}

void SerialProtocolStore::isStartReport(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  reply->set("data", SP::isStartReport(json::getParam<uint8_t>(call, "byte")));
}

void SerialProtocolStore::decodeHasCrc(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  reply->set("data", SP::decodeHasCrc(json::getParam<uint8_t>(call, "header1")));
}

void SerialProtocolStore::decodeEncodedDataLength(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  const uint8_t header1 = json::getParam<uint8_t>(call, "header1");
  const uint8_t header2 = json::getParam<uint8_t>(call, "header2");
  reply->set("data", SP::decodeEncodedDataLength(header1, header2));
}

void SerialProtocolStore::calcEncodedDataLength(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  const bool useCrc = json::getParam<bool>(call, "useCrc");
  const int32_t length = json::getParam<int32_t>(call, "length");
  reply->set("data", SP::calcEncodedDataLength(useCrc, length));
}

void SerialProtocolStore::encodeHeader(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  const bool useCrc = json::getParam<bool>(call, "useCrc");
  const int32_t encodedDataLength = json::getParam<int32_t>(call, "encodedDataLength");
  // The page's bytes are the container that encodeHeader writes into, so the reply carries that
  // whole container as encodeHeader left it, not the header alone.
  SP::Container encodedData = json::getParam<std::vector<uint8_t>>(call, "encodedData");
  SP::encodeHeader(encodedData, useCrc, encodedDataLength);
  reply->set("data", json::bytes(encodedData));
}

void SerialProtocolStore::encodeReport(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  const bool useCrc = json::getParam<bool>(call, "useCrc");
  const std::vector<uint8_t> report = json::getParam<std::vector<uint8_t>>(call, "report");
  // The report is passed as a begin/end pointer pair over the vector; an empty report passes two
  // equal pointers.
  reply->set("data", json::bytes(SP::encodeReport(report.data(), report.data() + report.size(), useCrc)));
}

void SerialProtocolStore::decodeData(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  const std::vector<uint8_t> data = json::getParam<std::vector<uint8_t>>(call, "data");
  SP::Container decoded;
  // Reserving the input size only avoids regrowth when the decoded body is no longer than the
  // encoded one; it does not limit the output.
  decoded.reserve(data.size());
  SP::decodeData(data.begin(), data.end(), decoded);
  reply->set("data", json::bytes(decoded));
}

void SerialProtocolStore::checkCrcAndRemove(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  SP::Container container = json::getParam<std::vector<uint8_t>>(call, "container");
  // checkCrcAndRemove changes the container in place, so the reply holds both the boolean and the
  // resulting bytes, under the names the header lists.
  const bool result = SP::checkCrcAndRemove(container);
  json::Object::Ptr data = new json::Object;
  data->set("checkCrcAndRemove", result);
  data->set("container", json::bytes(container));
  reply->set("data", data);
}

} // namespace Inkora::skrib_capturo::server
