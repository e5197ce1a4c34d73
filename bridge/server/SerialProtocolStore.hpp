#pragma once

#include "ProcessCall.hpp"
#include "StoreBase.hpp"

namespace Inkora::skrib_capturo::server {

class Session;

/// "Inkora.Skrib.SerialProtocol": the serial framing functions (static).
class SerialProtocolStore : public StoreBase, public ProcessCall<SerialProtocolStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.SerialProtocol";
  explicit SerialProtocolStore(Session& session) : m_session(session) {}
  const char* className() const override { return Name; }
  static const Table& methods();

  void getHeaderLength(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "byte": number.
  void isStartReport(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "header1": number.
  void decodeHasCrc(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "header1", "header2": numbers.
  void decodeEncodedDataLength(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "useCrc": bool; "length": number.
  void calcEncodedDataLength(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "useCrc": bool; "encodedDataLength": number; "encodedData": bytes the
  /// header is appended to.
  void encodeHeader(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "useCrc": bool; "report": bytes.
  void encodeReport(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "data": bytes of an encoded body.
  void decodeData(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "container": bytes; answers {"checkCrcAndRemove": bool, "container": bytes}.
  void checkCrcAndRemove(json::Object::Ptr& reply, const json::Object::Ptr& call);

private:
  [[maybe_unused]] Session& m_session;
};

} // namespace Inkora::skrib_capturo::server
