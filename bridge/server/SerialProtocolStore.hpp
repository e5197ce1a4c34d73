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

private:
  Session& m_session;
};

} // namespace Inkora::skrib_capturo::server
