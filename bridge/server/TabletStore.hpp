#pragma once

#include "ProcessCall.hpp"
#include "StoreBase.hpp"

namespace Inkora::skrib_capturo::server {

class Session;

/// "Inkora.Skrib.Tablet": tablets with their encryption proxies.
class TabletStore : public StoreBase, public ProcessCall<TabletStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.Tablet";
  explicit TabletStore(Session& session) : m_session(session) {}
  const char* className() const override { return Name; }
  static const Table& methods();

private:
  Session& m_session;
};

} // namespace Inkora::skrib_capturo::server
