/*
 * Holds one page's instance stores and routes its JSON calls. processCall parses the payload.
 * parseCall either hands the call straight to one of the two encryption-handler stores or looks
 * its "scope" up in the registry under the call mutex. The reply then gets "success" and the
 * call's "ticket". The info mutex guards the expiry flag and the last-activity time read by the
 * manager's timeout thread.
 */
#include "Session.hpp"

#include "InstanceReference.hpp"
#include "Logging.hpp"

#include <Poco/Exception.h>

#include <chrono>
#include <stdexcept>

namespace Inkora::skrib_capturo::server {

int64_t Session::steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Session::Session(uint64_t id, Sender sender)
    : m_id(id), m_lastUpdate(steadyNow()), m_sender(std::move(sender)),
      m_encryptionHandlers(m_promises, [this](const std::string& message) { sendToPage(message); }),
      m_encryptionHandlers2(m_promises, [this](const std::string& message) { sendToPage(message); }),
      m_protocols(*this), m_tablets(*this), m_reportHandlers(*this), m_serialProtocol(*this), m_protocolHelper(*this) {
  // Each registry entry captures its store by reference; the registry is declared after every
  // store, so it is destroyed before any of them.
  auto add = [this](auto& store) {
    addClass(store.className(), [&store](const json::Object::Ptr& call) { return store(call); });
  };
  // The class registry, in its fixed order.
  add(m_dataStore);
  add(m_protocolHelper);
  add(m_getUsbDevices);
  add(m_getTlsDevices);
  add(m_getSerialPorts);
  add(m_serialProtocol);
  add(m_usbInterfaces);
  add(m_tlsInterfaces);
  add(m_serialInterfaces);
  add(m_protocols);
  add(m_tablets);
  add(m_reportHandlers);
}

Skrib::Interface* Session::findInterface(const json::Object::Ptr& reference) {
  const std::string scope = InstanceReference::scopeOf(reference);
  if (scope == UsbInterfaceStore::Name)
    return &m_usbInterfaces.getInstance(reference);
  if (scope == TlsInterfaceStore::Name)
    return &m_tlsInterfaces.getInstance(reference);
  if (scope == SerialInterfaceStore::Name)
    return &m_serialInterfaces.getInstance(reference);
  return nullptr;
}

std::unique_ptr<Skrib::Interface> Session::takeInterface(const json::Object::Ptr& reference) {
  const std::string scope = InstanceReference::scopeOf(reference);
  if (scope == UsbInterfaceStore::Name)
    return m_usbInterfaces.takeInstance(reference);
  if (scope == TlsInterfaceStore::Name)
    return m_tlsInterfaces.takeInstance(reference);
  if (scope == SerialInterfaceStore::Name)
    return m_serialInterfaces.takeInstance(reference);
  return nullptr;
}

namespace {
template <class T, class Store> json::Object::Ptr addAs(std::unique_ptr<Skrib::Interface>& intf, Store& store) {
  if (auto* typed = dynamic_cast<T*>(intf.get())) {
    // Ownership leaves the generic pointer only after the cast succeeded; on a failed cast intf
    // keeps the object for the next attempt.
    intf.release();
    return store.addInstance(std::unique_ptr<T>(typed));
  }
  return nullptr;
}
} // namespace

json::Object::Ptr Session::addInterface(std::unique_ptr<Skrib::Interface> intf) {
  if (!intf)
    throw std::invalid_argument("interface object has not been set");
  if (auto reference = addAs<Skrib::UsbInterface>(intf, m_usbInterfaces))
    return reference;
  if (auto reference = addAs<Skrib::TlsInterface>(intf, m_tlsInterfaces))
    return reference;
  if (auto reference = addAs<Skrib::SerialInterface>(intf, m_serialInterfaces))
    return reference;
  // Reached only when the object is none of the three interface classes; intf still owns it and
  // deletes it as the exception leaves.
  throw std::invalid_argument("interface of an unknown class");
}

Session::~Session() { LOG_DEBUG("NOP"); }

void Session::addClass(const std::string& className, ClassEntry entry) {
  // A second class with the same name replaces the first.
  m_registry[className] = std::move(entry);
}

std::pair<json::Object::Ptr, bool> Session::parseCall(const json::Object::Ptr& call) {
  const std::string scope = json::getParam<std::string>(call, "scope");
  // Answers to call-backs bypass the call mutex (see EncryptionProxyStore).
  if (scope == EncryptionHandlerStore::Name)
    return m_encryptionHandlers.processCall(call);
  if (scope == EncryptionHandler2Store::Name)
    return m_encryptionHandlers2.processCall(call);
  // Every other call of this session runs one at a time.
  std::lock_guard<std::mutex> lock(m_callMutex);
  const auto found = m_registry.find(scope);
  if (found == m_registry.end())
    throw std::out_of_range("invalid unordered_map<K, T> key");
  return {found->second(call), true};
}

std::string Session::exceptionText() {
  try {
    // Rethrows the exception in flight, so this must only be called inside a catch block; outside
    // one, throw; calls std::terminate.
    throw;
  } catch (const Poco::Exception& e) {
    const std::string text = e.displayText();
    return text.empty() ? "unknown exception" : text;
  } catch (const std::exception& e) {
    const char* text = e.what();
    return text && *text ? text : "unknown exception";
  } catch (...) {
    return "unknown exception";
  }
}

std::pair<std::string, bool> Session::processCall(const std::string& payload) {
  touch();
  json::Object::Ptr call;
  json::Object::Ptr reply;
  bool failed = false;
  bool returnCall = true;
  try {
    const json::Var parsed = json::parse(payload);
    // A payload that parses to anything but an object leaves call null, and the ticket then goes
    // back empty.
    if (parsed.type() == typeid(json::Object::Ptr))
      call = parsed.extract<json::Object::Ptr>();
    std::tie(reply, returnCall) = parseCall(call);
    // A null reply without an exception still counts as a failure, and an empty object is made to
    // carry "success".
    if (!reply) {
      reply = new json::Object;
      failed = true;
    }
  } catch (...) {
    if (!reply)
      reply = new json::Object;
    reply->set("error", json::validUtf8(exceptionText()));
    failed = true;
  }
  // An exception leaves returnCall at its initial true, so every failure is answered; only a route
  // that declines a reply skips success and ticket.
  if (returnCall) {
    reply->set("success", !failed);
    reply->set("ticket", call ? call->get("ticket") : json::Var());
  }
  return {json::stringify(reply), returnCall};
}

void Session::touch() {
  std::lock_guard<std::mutex> lock(m_infoMutex);
  // After expire, activity no longer renews the time, so lastUpdate stays 0.
  if (!m_expired)
    m_lastUpdate = steadyNow();
}

void Session::expire() {
  std::lock_guard<std::mutex> lock(m_infoMutex);
  m_expired = true;
  m_lastUpdate = 0;
}

bool Session::isExpired() const {
  std::lock_guard<std::mutex> lock(m_infoMutex);
  return m_expired;
}

int64_t Session::lastUpdate() const {
  std::lock_guard<std::mutex> lock(m_infoMutex);
  return m_lastUpdate;
}

void Session::sendToPage(const std::string& message) {
  // Outgoing messages count as activity too, so a page that only receives events is not timed out.
  touch();
  m_sender(message, m_id);
}

} // namespace Inkora::skrib_capturo::server
