#pragma once

#include "ProcessCall.hpp"
#include "ReportHandler_.hpp"
#include "unique_ptr_Store.hpp"

namespace Inkora::skrib_capturo::server {

class Session;

/// "Inkora.Skrib.ProtocolHelper.ReportHandler": report forwarders.
class ReportHandlerStore : public unique_ptr_Store<ReportHandler_>, public ProcessCall<ReportHandlerStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.ProtocolHelper.ReportHandler";
  explicit ReportHandlerStore(Session& session) : m_session(session) {}
  const char* className() const override { return Name; }
  static const Table& methods();

  /// "interfaceQueueHolder": an interface or tablet reference;
  /// "tabletDecrypt": bool; "streamId": number chosen by the page.
  void startReporting(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// Ends and removes the forwarder "id" (after forwarding what is queued).
  void stopReporting(json::Object::Ptr& reply, const json::Object::Ptr& call);

private:
  Session& m_session;
};

} // namespace Inkora::skrib_capturo::server
