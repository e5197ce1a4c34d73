/*
 * Serves the Protocol calls of a page through one name table: "Constructor" and "rebind" bind
 * instances to a session interface, shared device commands and ProtocolCommands act on the
 * instance the call names, and the EncryptionCommand initialisers build records without any
 * instance. Each handler reads its parameters by name and converts numbers to the SDK's enums or
 * records. It sets "data" only when the command returns something; otherwise the reply keeps the
 * null "data" the router put in it.
 */
#include "ProtocolStore.hpp"

#include "Base64.hpp"
#include "DeviceCommands.hpp"
#include "Session.hpp"

#include <stdexcept>

namespace Inkora::skrib_capturo::server {

namespace {

using Protocol = Skrib::Protocol;
using Reply = json::Object::Ptr;
using Call = json::Object::Ptr;

/// The commands only a protocol object offers.
struct ProtocolCommands {
  static void setReset(Protocol& p, Reply&, const Call& c) {
    p.setReset(static_cast<Protocol::ResetFlag>(json::getParam<uint8_t>(c, "flag")));
  }
  static void getReportSizeCollection(Protocol& p, Reply& r, const Call&) {
    // Each report size becomes one JSON number, in the order the SDK returns them.
    json::Array::Ptr sizes = new json::Array;
    for (const uint16_t size : p.getReportSizeCollection())
      sizes->add(size);
    r->set("data", sizes);
  }
  static void setStartImageData(Protocol& p, Reply&, const Call& c) {
    p.setStartImageData(json::getParam<uint8_t>(c, "encodingMode"));
  }
  static void setStartImageDataArea(Protocol& p, Reply&, const Call& c) {
    const auto encodingMode = static_cast<Protocol::EncodingMode>(json::getParam<uint8_t>(c, "encodingMode"));
    p.setStartImageDataArea(encodingMode, records::getRecord<Protocol::Rectangle>(c, "area"));
  }
  static void setImageDataBlock(Protocol& p, Reply&, const Call& c) {
    // The block arrives as base64 text. Its decoded length must fit the block's fixed array, which
    // is checked before the copy so a longer block never reaches the device.
    const std::vector<uint8_t> data = Base64::decode(json::getParam<std::string>(c, "imageDataBlock"));
    Protocol::ImageDataBlock block;
    if (data.size() > block.data.size())
      throw std::out_of_range("invalid array<T, N> subscript");
    block.length = static_cast<uint16_t>(data.size());
    std::copy(data.begin(), data.end(), block.data.begin());
    p.setImageDataBlock(block);
  }
  static void setEndImageData(Protocol& p, Reply&, const Call& c) {
    p.setEndImageData(static_cast<Protocol::EndImageDataFlag>(json::getParam<uint8_t>(c, "endImageDataFlag")));
  }
  static void setHostPublicKey(Protocol& p, Reply&, const Call& c) {
    Protocol::PublicKey key{};
    // The key must have exactly the size of Protocol::PublicKey; any other length fails in
    // bytesInto.
    json::bytesInto(json::get(c, "hostPublicKey"), key);
    p.setHostPublicKey(key);
  }
  static void setStartCapture(Protocol& p, Reply&, const Call& c) {
    p.setStartCapture(json::getParam<uint32_t>(c, "sessionId"));
  }
  static void setEndCapture(Protocol& p, Reply&, const Call&) { p.setEndCapture(); }
  static void setEncryptionCommand(Protocol& p, Reply&, const Call& c) {
    p.setEncryptionCommand(records::getRecord<Protocol::EncryptionCommand>(c, "encryptionCommand"));
  }
  static void setRomStartImageData(Protocol& p, Reply&, const Call& c) {
    p.setRomStartImageData(records::getRecord<Protocol::RomStartImageData>(c, "romStartImage"));
  }
};

/// The EncryptionCommand initialisers: records built without an instance.
struct EncryptionCommands {
  using EC = Protocol::EncryptionCommand;
  static void initializeSetEncryptionType(Reply& r, const Call& c) {
    // The three key types arrive as 8-bit numbers cast to the SDK's enums.
    const auto symmetric = static_cast<Protocol::SymmetricKeyType>(json::getParam<uint8_t>(c, "symmetricKeyType"));
    const auto padding =
        static_cast<Protocol::AsymmetricPaddingType>(json::getParam<uint8_t>(c, "asymmetricPaddingType"));
    const auto asymmetric = static_cast<Protocol::AsymmetricKeyType>(json::getParam<uint8_t>(c, "asymmetricKeyType"));
    r->set("data", records::toJson(EC::initializeSetEncryptionType(symmetric, padding, asymmetric)));
  }
  static void initializeSetParameterBlock(Reply& r, const Call& c) {
    const auto index =
        static_cast<Protocol::EncryptionCommandParameterBlockIndex>(json::getParam<uint8_t>(c, "index"));
    const std::vector<uint8_t> data = json::getParam<std::vector<uint8_t>>(c, "data");
    // The SDK takes an 8-bit length: check the whole size before it is cut.
    if (data.size() > EC().data.size())
      throw std::length_error("initializeSetParameterBlock: length exceeds 64");
    r->set("data", records::toJson(EC::initializeSetParameterBlock(index, static_cast<uint8_t>(data.size()),
                                                                   data.data())));
  }
  static void initializeGenerateSymmetricKey(Reply& r, const Call&) {
    r->set("data", records::toJson(EC::initializeGenerateSymmetricKey()));
  }
  static void initializeGetParameterBlock(Reply& r, const Call& c) {
    const auto index =
        static_cast<Protocol::EncryptionCommandParameterBlockIndex>(json::getParam<uint8_t>(c, "index"));
    r->set("data", records::toJson(EC::initializeGetParameterBlock(index, json::getParam<uint8_t>(c, "offset"))));
  }
};

} // namespace

const ProtocolStore::Table& ProtocolStore::methods() {
// The macros build table entries. A shared command maps its own name to the
// DeviceCommands<Protocol> member, and an own command to the ProtocolCommands member. A static one
// gets the prefix "EncryptionCommand_", so initializeGenerateSymmetricKey is called as
// "EncryptionCommand_initializeGenerateSymmetricKey".
#define INKORA_SHARED(name) {#name, &ProtocolStore::run<&DeviceCommands<Protocol>::name>},
#define INKORA_OWN(name) {#name, &ProtocolStore::run<&ProtocolCommands::name>},
#define INKORA_STATIC(name) {"EncryptionCommand_" #name, &ProtocolStore::runStatic<&EncryptionCommands::name>},
  static const Table table{
      {"Constructor", &ProtocolStore::Constructor},
      {"rebind", &ProtocolStore::rebind},
      INKORA_DEVICE_COMMANDS(INKORA_SHARED)
      INKORA_OWN(setReset) INKORA_OWN(getReportSizeCollection) INKORA_OWN(setStartImageData)
      INKORA_OWN(setStartImageDataArea) INKORA_OWN(setImageDataBlock) INKORA_OWN(setEndImageData)
      INKORA_OWN(setHostPublicKey) INKORA_OWN(setStartCapture) INKORA_OWN(setEndCapture)
      INKORA_OWN(setEncryptionCommand) INKORA_OWN(setRomStartImageData)
      INKORA_STATIC(initializeSetEncryptionType) INKORA_STATIC(initializeSetParameterBlock)
      INKORA_STATIC(initializeGenerateSymmetricKey) INKORA_STATIC(initializeGetParameterBlock)
  };
#undef INKORA_STATIC
#undef INKORA_OWN
#undef INKORA_SHARED
  return table;
}

void ProtocolStore::Constructor(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  // The "intf" reference must name an interface of this session; anything else is rejected before
  // a Protocol is made.
  Skrib::Interface* intf = m_session.findInterface(json::getParam<json::Object::Ptr>(call, "intf"));
  if (!intf)
    throw std::invalid_argument("ProtocolStore::Constructor(): invalid intf");
  // The new Protocol is bound to the interface and stored under a fresh instance reference, which
  // becomes the answer's "data".
  reply->set("data", addInstance(std::make_unique<Protocol>(*intf)));
}

void ProtocolStore::rebind(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  // The instance is looked up first, so a bad instance reference fails before "intf" is read.
  Protocol& protocol = getInstance(call);
  Skrib::Interface* intf = m_session.findInterface(json::getParam<json::Object::Ptr>(call, "intf"));
  if (!intf)
    throw std::invalid_argument("ProtocolStore::rebind(): invalid intf");
  // Rebinding changes only the stored instance; a key generation thread works on its own copy and
  // keeps its old binding.
  protocol.rebind(*intf);
  reply->set("data", json::Var());
}

} // namespace Inkora::skrib_capturo::server
