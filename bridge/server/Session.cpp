#include "Session.hpp"

#include "Logging.hpp"

#include <Poco/Exception.h>

#include <chrono>
#include <stdexcept>

namespace Inkora::skrib_capturo::server {

namespace {

int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

Session::Session(uint64_t id, Sender sender) : m_id(id), m_lastUpdate(steadyNow()), m_sender(std::move(sender)) {
  addClass(DataStore::Name, [this](const json::Object::Ptr& call) { return m_dataStore(call); });
}

Session::~Session() { LOG_DEBUG("NOP"); }

void Session::addClass(const std::string& className, ClassEntry entry) {
  m_registry[className] = std::move(entry);
}

std::pair<json::Object::Ptr, bool> Session::parseCall(const json::Object::Ptr& call) {
  const std::string scope = json::getParam<std::string>(call, "scope");
  std::lock_guard<std::mutex> lock(m_callMutex);
  const auto found = m_registry.find(scope);
  if (found == m_registry.end())
    throw std::out_of_range("invalid unordered_map<K, T> key");
  return {found->second(call), true};
}

std::string Session::exceptionText() {
  try {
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
    if (parsed.type() == typeid(json::Object::Ptr))
      call = parsed.extract<json::Object::Ptr>();
    std::tie(reply, returnCall) = parseCall(call);
    if (!reply) {
      reply = new json::Object;
      failed = true;
    }
  } catch (...) {
    if (!reply)
      reply = new json::Object;
    reply->set("error", exceptionText());
    failed = true;
  }
  if (returnCall) {
    reply->set("success", !failed);
    reply->set("ticket", call ? call->get("ticket") : json::Var());
  }
  return {json::stringify(reply), returnCall};
}

void Session::touch() {
  std::lock_guard<std::mutex> lock(m_infoMutex);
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
  touch();
  m_sender(message, m_id);
}

} // namespace Inkora::skrib_capturo::server
