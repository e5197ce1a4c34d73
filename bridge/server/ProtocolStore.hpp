#pragma once

#include "ProcessCall.hpp"
#include "StoreBase.hpp"

namespace Inkora::skrib_capturo::server {

class Session;

/// "Inkora.Skrib.Protocol": protocol objects bound to an interface instance.
class ProtocolStore : public StoreBase, public ProcessCall<ProtocolStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.Protocol";
  explicit ProtocolStore(Session& session) : m_session(session) {}
  const char* className() const override { return Name; }
  static const Table& methods();

private:
  Session& m_session;
};

} // namespace Inkora::skrib_capturo::server
