/*
 * Implements the Diffie-Hellman handler by turning each call-back into a PageCallback request and
 * converting the page's JSON answer back. setDH and computeSharedKey send their byte arrays as
 * named fields of one argument object, while decrypt sends the bare block.
 */
#include "EncryptionHandlerX.hpp"

#include "PromiseTable.hpp"

namespace Inkora::skrib_capturo::server {

namespace {
// Parser for calls whose answer carries no data; it accepts any value.
bool noResult(const json::Var&) { return true; }
} // namespace

EncryptionHandlerX::EncryptionHandlerX(PromiseTable& promises, PageCallback::Send send, uint64_t id, uint64_t streamId)
    : m_promises(promises), m_page(promises, std::move(send), Name, streamId), m_id(id) {}

void EncryptionHandlerX::reset() {
  if (!m_promises.isOpen())
    return; // the session has expired: nobody would answer
  m_page.ask("reset", json::Var(), true, noResult);
}

void EncryptionHandlerX::clearKeys() { m_page.ask("clearKeys", json::Var(), true, noResult); }

bool EncryptionHandlerX::requireDH() {
  // Returns false when the page gives no value, and throws if the answer is not a real boolean.
  return m_page.ask("requireDH", json::Var(), false, [](const json::Var& v) { return json::to<bool>(v); })
      .value_or(false);
}

void EncryptionHandlerX::setDH(const Skrib::Protocol::DHprime& dhPrime, const Skrib::Protocol::DHbase& dhBase) {
  // Both parameters travel in one object as byte arrays named "dhPrime" and "dhBase".
  json::Object::Ptr arguments = new json::Object;
  arguments->set("dhPrime", json::bytes(dhPrime));
  arguments->set("dhBase", json::bytes(dhBase));
  m_page.ask("setDH", arguments, true, noResult);
}

// With no answer, the result is a value-initialised PublicKey rather than an error.
Skrib::Protocol::PublicKey EncryptionHandlerX::generateHostPublicKey() {
  return m_page
      .ask("generateHostPublicKey", json::Var(), false,
           [](const json::Var& v) {
             Skrib::Protocol::PublicKey key{};
             json::bytesInto(v, key);
             return key;
           })
      .value_or(Skrib::Protocol::PublicKey{});
}

void EncryptionHandlerX::computeSharedKey(const Skrib::Protocol::PublicKey& devicePublicKey) {
  json::Object::Ptr arguments = new json::Object;
  arguments->set("devicePublicKey", json::bytes(devicePublicKey));
  m_page.ask("computeSharedKey", arguments, true, noResult);
}

void EncryptionHandlerX::decrypt(uint8_t* data) {
  // As in the RSA handler, the 16 bytes at `data` are replaced only when the page returns exactly
  // 16 bytes.
  const auto plain = m_page.ask("decrypt", json::bytes(data, 16), false,
                                [](const json::Var& v) { return json::bytesOfSize(v, 16); });
  if (plain)
    std::copy(plain->begin(), plain->end(), data);
}

} // namespace Inkora::skrib_capturo::server
