#pragma once

#include "ProcessCall.hpp"
#include "StoreBase.hpp"

namespace Inkora::skrib_capturo::server {

class Session;

/// "Inkora.Skrib.ProtocolHelper.ReportHandler": report forwarders.
class ReportHandlerStore : public StoreBase, public ProcessCall<ReportHandlerStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.ProtocolHelper.ReportHandler";
  explicit ReportHandlerStore(Session& session) : m_session(session) {}
  const char* className() const override { return Name; }
  static const Table& methods();

private:
  Session& m_session;
};

} // namespace Inkora::skrib_capturo::server
