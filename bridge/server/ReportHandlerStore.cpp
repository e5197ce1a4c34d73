/*
 * Holds the report forwarders that pages start and stop. startReporting takes the report queue
 * from an interface reference or a tablet reference, chooses TLS framing and optional tablet
 * decryption from it, and stores a forwarder that sends each event through the session to the
 * page. stopReporting takes the forwarder out of the store and destroys it before it replies.
 */
#include "ReportHandlerStore.hpp"

#include "Session.hpp"

namespace Inkora::skrib_capturo::server {

// The table is built once, on the first call, and shared by every later call.
const ReportHandlerStore::Table& ReportHandlerStore::methods() {
  static const Table table{{"startReporting", &ReportHandlerStore::startReporting},
                           {"stopReporting", &ReportHandlerStore::stopReporting}};
  return table;
}

void ReportHandlerStore::startReporting(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  const json::Object::Ptr holder = json::getParam<json::Object::Ptr>(call, "interfaceQueueHolder");
  const std::string scope = InstanceReference::scopeOf(holder);
  const bool tabletDecrypt = json::getParam<bool>(call, "tabletDecrypt");
  Skrib::InterfaceQueue queue;
  bool tlsFraming = false;
  ReportHandler_::Decrypt decrypt;
  // An interface reference is tried first; only then is the holder treated as a tablet, and any
  // other scope fails.
  if (Skrib::Interface* intf = m_session.findInterface(holder)) {
    queue = intf->interfaceQueue();
    tlsFraming = scope == TlsInterfaceStore::Name;
  } else if (scope == TabletStore::Name) {
    Tablet_& tablet = m_session.tablets().getInstance(holder);
    queue = tablet.tablet().interfaceQueue();
    tlsFraming = tablet.isTls();
    // The decrypt hook is set only for a tablet when the page asks for it; the lambda holds a
    // pointer to the SDK tablet, not to the store entry.
    if (tabletDecrypt) {
      Skrib::Tablet* sdkTablet = &tablet.tablet();
      decrypt = [sdkTablet](uint8_t* data) { sdkTablet->decrypt(data); };
    }
  } else {
    throw std::invalid_argument("interfaceQueue argument is not a Inkora.Skrib.UsbInterfaceInterface, "
                                "Inkora.Skrib.SerialInterface, or Inkora.Skrib.Tablet");
  }
  // streamId is read only after the source is resolved, so a bad holder fails before a missing
  // stream number does.
  const uint64_t streamId = json::getParam<uint64_t>(call, "streamId");
  // The send lambda captures the session by reference, so the session must outlive every forwarder
  // in this store.
  Session& session = m_session;
  reply->set("data", addInstance(std::make_unique<ReportHandler_>(
                         streamId, [&session](const std::string& message) { session.sendToPage(message); },
                         std::move(queue), tlsFraming, std::move(decrypt))));
}

void ReportHandlerStore::stopReporting(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  std::unique_ptr<ReportHandler_> forwarder = takeInstance(call);
  // The reply reference is built from the call's id before the forwarder is destroyed; reset waits
  // until its thread has ended.
  const json::Object::Ptr stopped = InstanceReference::make(Name, InstanceReference::idFor(call, Name));
  forwarder.reset();
  reply->set("data", stopped);
}

} // namespace Inkora::skrib_capturo::server
