#pragma once

#include "DataStore.hpp"
#include "EncryptionHandler2Store.hpp"
#include "EncryptionHandlerStore.hpp"
#include "GetSerialPortsStore.hpp"
#include "GetTlsDevicesStore.hpp"
#include "GetUsbDevicesStore.hpp"
#include "JsonValue.hpp"
#include "PromiseTable.hpp"
#include "ProtocolHelperStore.hpp"
#include "ProtocolStore.hpp"
#include "ReportHandlerStore.hpp"
#include "SerialInterfaceStore.hpp"
#include "SerialProtocolStore.hpp"
#include "TabletStore.hpp"
#include "TlsInterfaceStore.hpp"
#include "UsbInterfaceStore.hpp"

#include <memory>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace Inkora::skrib_capturo::server {

/// One page (one WebSocket of the service): the instances it created, its
/// open promises and the way back to it.
class Session {
public:
  /// Sends `message` for connection `id` through the channel.
  using Sender = std::function<void(const std::string& message, uint64_t id)>;
  /// Runs one call of a class; returns the reply object.
  using ClassEntry = std::function<json::Object::Ptr(const json::Object::Ptr& call)>;

  Session(uint64_t id, Sender sender);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  uint64_t id() const { return m_id; }

  /// Routes one call; returns the reply object (null when there is none)
  /// and whether a reply is to be sent.
  std::pair<json::Object::Ptr, bool> parseCall(const json::Object::Ptr& call);

  /// Parses, routes and answers one page message: the compact reply text
  /// and whether to send it.
  std::pair<std::string, bool> processCall(const std::string& payload);

  /// Renews the session unless it has expired.
  void touch();
  /// The service said the page's WebSocket closed.
  void expire();
  bool isExpired() const;
  /// Nanoseconds of the steady clock at the last activity; 0 once expired.
  int64_t lastUpdate() const;
  /// The steady clock now, in nanoseconds (the unit of `lastUpdate`).
  static int64_t steadyNow();

  /// Sends a message of this session to its page (renews the session).
  void sendToPage(const std::string& message);

  PromiseTable& promises() { return m_promises; }
  DataStore& dataStore() { return m_dataStore; }
  UsbInterfaceStore& usbInterfaces() { return m_usbInterfaces; }
  TlsInterfaceStore& tlsInterfaces() { return m_tlsInterfaces; }
  SerialInterfaceStore& serialInterfaces() { return m_serialInterfaces; }
  EncryptionHandlerStore& encryptionHandlers() { return m_encryptionHandlers; }
  EncryptionHandler2Store& encryptionHandlers2() { return m_encryptionHandlers2; }
  ProtocolStore& protocols() { return m_protocols; }
  TabletStore& tablets() { return m_tablets; }
  ReportHandlerStore& reportHandlers() { return m_reportHandlers; }
  ProtocolHelperStore& protocolHelper() { return m_protocolHelper; }

  /// The interface instance a reference names ("Inkora.Skrib.UsbInterface",
  /// "Inkora.Skrib.TlsInterface" or "Inkora.Skrib.SerialInterface"); null
  /// for a reference of another class; an unknown id throws the store's
  /// " instance not found".
  Skrib::Interface* findInterface(const json::Object::Ptr& reference);
  /// Takes the interface instance out of its store (null for a reference
  /// of another class).
  std::unique_ptr<Skrib::Interface> takeInterface(const json::Object::Ptr& reference);
  /// Stores an interface in the store of its class under a new id.
  json::Object::Ptr addInterface(std::unique_ptr<Skrib::Interface> intf);

  /// Adds a class to this session's registry (its JSON class name and how
  /// to run its calls).
  void addClass(const std::string& className, ClassEntry entry);

  /// The text of the exception being handled, as replies carry it.
  static std::string exceptionText();

private:
  const uint64_t m_id;
  mutable std::mutex m_infoMutex;
  bool m_expired = false;
  int64_t m_lastUpdate;
  std::mutex m_callMutex;
  Sender m_sender;
  PromiseTable m_promises;
  // The stores, in the order they are made; they are destroyed in reverse:
  // helper threads, forwarders and tablets end before the interfaces and
  // proxies they use.
  DataStore m_dataStore;
  UsbInterfaceStore m_usbInterfaces;
  TlsInterfaceStore m_tlsInterfaces;
  SerialInterfaceStore m_serialInterfaces;
  EncryptionHandlerStore m_encryptionHandlers;
  EncryptionHandler2Store m_encryptionHandlers2;
  ProtocolStore m_protocols;
  TabletStore m_tablets;
  ReportHandlerStore m_reportHandlers;
  GetUsbDevicesStore m_getUsbDevices;
  GetTlsDevicesStore m_getTlsDevices;
  GetSerialPortsStore m_getSerialPorts;
  SerialProtocolStore m_serialProtocol;
  ProtocolHelperStore m_protocolHelper;
  std::unordered_map<std::string, ClassEntry> m_registry;
};

} // namespace Inkora::skrib_capturo::server
