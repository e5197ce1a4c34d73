/*
 * Exposes tablets to the page as a table of named calls. methods() maps each call name either to a
 * member of TabletStore or to run<>, which finds the instance the call names and passes its SDK
 * tablet to a static command. Commands shared with other devices come from DeviceCommands, and
 * tablet-only ones come from TabletCommands. Constructor, attach and detach move interface
 * instances between their session store and a tablet, and the write calls read image bytes through
 * the session's data store.
 */
#include "TabletStore.hpp"

#include "DeviceCommands.hpp"
#include "ImageData.hpp"
#include "Session.hpp"

#include <stdexcept>

namespace Inkora::skrib_capturo::server {

namespace {

using Protocol = Skrib::Protocol;
using Tablet = Skrib::Tablet;
using Reply = json::Object::Ptr;
using Call = json::Object::Ptr;

/// The commands only a tablet offers (besides those that take image data).
struct TabletCommands {
  // Each command reads its arguments from the call by key and puts any result under "data";
  // commands with nothing to return leave the reply as it is.
  static void isSupported(Tablet& t, Reply& r, const Call& c) {
    r->set("data", t.isSupported(json::getParam<uint8_t>(c, "reportId")));
  }
  static void getProductId(Tablet& t, Reply& r, const Call&) { r->set("data", t.getProductId()); }
  static void startCapture(Tablet& t, Reply&, const Call& c) { t.startCapture(json::getParam<uint32_t>(c, "sessionId")); }
  static void endCapture(Tablet& t, Reply&, const Call&) { t.endCapture(); }
  static void disconnect(Tablet& t, Reply&, const Call&) { t.disconnect(); }
  static void isConnected(Tablet& t, Reply& r, const Call&) { r->set("data", t.isConnected()); }
  static void supportsWrite(Tablet& t, Reply& r, const Call&) { r->set("data", t.supportsWrite()); }
  static void empty(Tablet& t, Reply& r, const Call&) { r->set("data", t.empty()); }
  static void queueSetPredicateAll(Tablet& t, Reply&, const Call& c) {
    t.queueSetPredicateAll(json::getParam<bool>(c, "predicate"));
  }
  static void getReportCountLengths(Tablet& t, Reply& r, const Call&) {
    // All 256 entries start at zero and every one is sent, whatever the tablet filled in; "return"
    // carries the tablet's own success flag alongside them.
    std::array<uint16_t, 256> lengths{};
    const bool result = t.getReportCountLengths(lengths);
    json::Object::Ptr data = new json::Object;
    data->set("return", result);
    json::Array::Ptr array = new json::Array;
    for (const uint16_t length : lengths)
      array->add(length);
    data->set("reportCountLengths", array);
    r->set("data", data);
  }
  static void reset(Tablet& t, Reply&, const Call&) { t.reset(); }
  static void endImageData(Tablet& t, Reply&, const Call& c) {
    t.endImageData(static_cast<Protocol::EndImageDataFlag>(json::getParam<uint8_t>(c, "endImageDataFlag")));
  }
  static void decrypt(Tablet& t, Reply& r, const Call& c) {
    // The 16-byte buffer is filled from "data", decrypted in place by the tablet and returned as
    // bytes.
    std::array<uint8_t, 16> data{};
    json::bytesInto(json::get(c, "data"), data);
    t.decrypt(data.data());
    r->set("data", json::bytes(data));
  }
};

/// An optional proxy reference: absent or null means none.
template <class Store> auto optionalHandler(Store& store, const Call& call, const std::string& key) {
  const json::Var value = json::get(call, key);
  // The ternary converts nullptr to the type getInstance returns; a reference that names no
  // instance still throws from getInstance.
  return value.isEmpty() ? nullptr : store.getInstance(json::to<json::Object::Ptr>(value));
}

} // namespace

const TabletStore::Table& TabletStore::methods() {
// Each macro expands to one table entry, pairing the command's name string with the run
// instantiation bound to that command.
#define INKORA_SHARED(name) {#name, &TabletStore::run<&DeviceCommands<Tablet>::name>},
#define INKORA_OWN(name) {#name, &TabletStore::run<&TabletCommands::name>},
  static const Table table{
      {"Constructor", &TabletStore::Constructor},
      {"attach", &TabletStore::attach},
      {"detach", &TabletStore::detach},
      {"writeImage", &TabletStore::writeImage},
      {"writeImageArea", &TabletStore::writeImageArea},
      {"writeRomImage", &TabletStore::writeRomImage},
      INKORA_DEVICE_COMMANDS(INKORA_SHARED)
      INKORA_OWN(isSupported) INKORA_OWN(getProductId) INKORA_OWN(startCapture) INKORA_OWN(endCapture)
      INKORA_OWN(disconnect) INKORA_OWN(isConnected) INKORA_OWN(supportsWrite) INKORA_OWN(empty)
      INKORA_OWN(queueSetPredicateAll) INKORA_OWN(getReportCountLengths) INKORA_OWN(reset)
      INKORA_OWN(endImageData) INKORA_OWN(decrypt)
  };
#undef INKORA_OWN
#undef INKORA_SHARED
  return table;
}

void TabletStore::checkInterfaceReference(const json::Object::Ptr& reference) {
  // Only the reference's scope is compared with the three store names; the id is not looked up
  // here.
  const std::string scope = InstanceReference::scopeOf(reference);
  if (scope != UsbInterfaceStore::Name && scope != TlsInterfaceStore::Name && scope != SerialInterfaceStore::Name)
    throw std::invalid_argument("intf argument is not a UsbInterface, TlsInterface or SerialInterface");
}

void TabletStore::attachInterface(Tablet_& tablet, const json::Object::Ptr& reference) {
  // The interface leaves its store before the attach, so while it is attached it is reached only
  // through the tablet.
  std::unique_ptr<Skrib::Interface> intf = m_session.takeInterface(reference);
  try {
    tablet.attach(intf);
  } catch (...) {
    // Tablet_::attach hands the interface back in intf when it can; it then returns to the session
    // under a new id, and the caller's old reference no longer names it.
    if (intf)
      m_session.addInterface(std::move(intf));
    throw;
  }
}

void TabletStore::Constructor(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  // The interface reference is read and checked before any tablet is built, so a wrong class
  // throws with nothing created or taken.
  const bool hasIntf = json::getParam<bool>(call, "hasIntf");
  json::Object::Ptr intfReference;
  if (hasIntf) {
    intfReference = json::getParam<json::Object::Ptr>(call, "intf");
    checkInterfaceReference(intfReference);
  }
  // Handlers are resolved first, so an unknown handler reference throws before the tablet exists.
  auto handler = optionalHandler(m_session.encryptionHandlers(), call, "encryptionHandler");
  auto handler2 = optionalHandler(m_session.encryptionHandlers2(), call, "encryptionHandler2");
  auto tablet = std::make_unique<Tablet_>(std::move(handler), std::move(handler2));
  if (hasIntf) {
    try {
      attachInterface(*tablet, intfReference);
    } catch (...) {
      // An interface stuck in the tablet must not die with it: keep both.
      if (!tablet->tablet().empty())
        addInstance(std::move(tablet));
      throw;
    }
  }
  reply->set("data", addInstance(std::move(tablet)));
}

void TabletStore::attach(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  // The tablet is looked up before the interface is checked or taken, so a missing tablet leaves
  // the interface in its store.
  Tablet_& tablet = getInstance(call);
  const json::Object::Ptr intfReference = json::getParam<json::Object::Ptr>(call, "intf");
  checkInterfaceReference(intfReference);
  // Attaching over an attached interface would destroy it while protocol
  // objects may still refer to it.
  if (!tablet.tablet().empty())
    throw std::logic_error("tablet already has an interface; detach it first");
  attachInterface(tablet, intfReference);
  reply->set("data", json::Var());
}

void TabletStore::detach(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Tablet_& tablet = getInstance(call);
  // The detached interface is stored again and its new reference is the reply; the tablet stays in
  // its own store.
  reply->set("data", m_session.addInterface(tablet.detach()));
}

void TabletStore::writeImage(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Tablet& tablet = getInstance(call).tablet();
  const auto encodingMode = static_cast<Protocol::EncodingMode>(json::getParam<uint8_t>(call, "encodingMode"));
  // ImageData::read takes the bytes named by "b64Data" through the session's data store; the
  // tablet receives the vector's pointer and length.
  const std::vector<uint8_t> data = ImageData::read(m_session.dataStore(), call, "b64Data");
  tablet.writeImage(encodingMode, data.data(), data.size());
  reply->set("data", json::Var());
}

void TabletStore::writeImageArea(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Tablet& tablet = getInstance(call).tablet();
  const auto encodingMode = static_cast<Protocol::EncodingMode>(json::getParam<uint8_t>(call, "encodingMode"));
  // The area record is read before the image bytes, so a malformed area throws before any data is
  // read.
  const auto area = records::getRecord<Protocol::Rectangle>(call, "area");
  const std::vector<uint8_t> data = ImageData::read(m_session.dataStore(), call, "b64Data");
  tablet.writeImageArea(encodingMode, area, data.data(), data.size());
  reply->set("data", json::Var());
}

void TabletStore::writeRomImage(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Tablet& tablet = getInstance(call).tablet();
  const auto romStartImageData = records::getRecord<Protocol::RomStartImageData>(call, "romStartImageData");
  // Unlike the other write calls, the ROM image bytes come from the "imageData" key.
  const std::vector<uint8_t> data = ImageData::read(m_session.dataStore(), call, "imageData");
  tablet.writeRomImage(romStartImageData, data.data(), data.size());
  reply->set("data", json::Var());
}

} // namespace Inkora::skrib_capturo::server
