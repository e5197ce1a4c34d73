/*
 * Implements the RSA handler by forwarding each call-back to the page through PageCallback and
 * turning the page's JSON answer back into return values. A parser passed to ask converts each
 * answer. When ask yields no value, the two getters return empty vectors, getParameters leaves its
 * outputs as they were, and decrypt leaves the block unchanged.
 */
#include "EncryptionHandler2X.hpp"

#include "PromiseTable.hpp"

#include <tuple>

namespace Inkora::skrib_capturo::server {

namespace {
// Parser for calls whose answer carries no data; it accepts any value.
bool noResult(const json::Var&) { return true; }
// Parser for a byte-array answer. Each element must be an integer from 0 to 255, or json::to
// throws.
std::vector<uint8_t> byteVector(const json::Var& v) { return json::to<std::vector<uint8_t>>(v); }
} // namespace

EncryptionHandler2X::EncryptionHandler2X(PromiseTable& promises, PageCallback::Send send, uint64_t id,
                                         uint64_t streamId)
    : m_promises(promises), m_page(promises, std::move(send), Name, streamId), m_id(id) {}

void EncryptionHandler2X::reset() {
  // Nothing is sent once the promise table is closed, so a reset after the session has ended does
  // no work.
  if (!m_promises.isOpen())
    return;
  m_page.ask("reset", json::Var(), true, noResult);
}

void EncryptionHandler2X::clearKeys() { m_page.ask("clearKeys", json::Var(), true, noResult); }

void EncryptionHandler2X::getParameters(Skrib::Protocol::SymmetricKeyType& symmetricKeyType,
                                        Skrib::Protocol::AsymmetricPaddingType& asymmetricPaddingType,
                                        Skrib::Protocol::AsymmetricKeyType& asymmetricKeyType) {
  const auto parameters = m_page.ask("getParameters", json::Var(), false, [](const json::Var& v) {
    const json::Object::Ptr object = json::to<json::Object::Ptr>(v);
    return std::make_tuple(json::getParam<uint8_t>(object, "symmetricKeyType"),
                           json::getParam<uint8_t>(object, "asymmetricPaddingType"),
                           json::getParam<uint8_t>(object, "asymmetricKeyType"));
  });
  // With no answer, the three outputs keep whatever the caller passed in.
  if (!parameters)
    return;
  // The page's uint8 values are cast straight to the enum types, with no range test.
  symmetricKeyType = static_cast<Skrib::Protocol::SymmetricKeyType>(std::get<0>(*parameters));
  asymmetricPaddingType = static_cast<Skrib::Protocol::AsymmetricPaddingType>(std::get<1>(*parameters));
  asymmetricKeyType = static_cast<Skrib::Protocol::AsymmetricKeyType>(std::get<2>(*parameters));
}

std::vector<uint8_t> EncryptionHandler2X::getPublicExponent() {
  return m_page.ask("getPublicExponent", json::Var(), false, byteVector).value_or(std::vector<uint8_t>{});
}

std::vector<uint8_t> EncryptionHandler2X::generatePublicKey() {
  return m_page.ask("generatePublicKey", json::Var(), false, byteVector).value_or(std::vector<uint8_t>{});
}

void EncryptionHandler2X::computeSessionKey(const std::vector<uint8_t>& data) {
  m_page.ask("computeSessionKey", json::bytes(data), true, noResult);
}

void EncryptionHandler2X::decrypt(uint8_t* data) {
  // The 16 bytes at `data` go out as a JSON array, and the answer must be exactly 16 bytes. The
  // caller's buffer must hold at least 16 bytes.
  const auto plain = m_page.ask("decrypt", json::bytes(data, 16), false,
                                [](const json::Var& v) { return json::bytesOfSize(v, 16); });
  // The block is overwritten in place only when a valid answer arrived.
  if (plain)
    std::copy(plain->begin(), plain->end(), data);
}

} // namespace Inkora::skrib_capturo::server
