#pragma once

#include "ProcessCall.hpp"
#include "StoreBase.hpp"

namespace Inkora::skrib_capturo::server {

class Session;

/// "Inkora.Skrib.ProtocolHelper": status tests, picture conversion and uploads (static).
class ProtocolHelperStore : public StoreBase, public ProcessCall<ProtocolHelperStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.ProtocolHelper";
  explicit ProtocolHelperStore(Session& session) : m_session(session) {}
  const char* className() const override { return Name; }
  static const Table& methods();

private:
  Session& m_session;
};

} // namespace Inkora::skrib_capturo::server
