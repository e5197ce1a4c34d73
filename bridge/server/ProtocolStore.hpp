#pragma once

#include "ProcessCall.hpp"
#include "unique_ptr_Store.hpp"

#include <Inkora/Skrib/Protocol.hpp>

namespace Inkora::skrib_capturo::server {

class Session;

/// "Inkora.Skrib.Protocol": protocol objects bound to an interface instance,
/// which stays in its own store (a protocol only refers to it).
class ProtocolStore : public unique_ptr_Store<Skrib::Protocol>, public ProcessCall<ProtocolStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.Protocol";
  explicit ProtocolStore(Session& session) : m_session(session) {}
  const char* className() const override { return Name; }
  static const Table& methods();

  using Command = void (*)(Skrib::Protocol&, json::Object::Ptr&, const json::Object::Ptr&);
  /// Runs a command on the protocol instance the call names.
  template <Command command> void run(json::Object::Ptr& reply, const json::Object::Ptr& call) {
    command(getInstance(call), reply, call);
  }
  /// Runs a command that needs no instance (it ignores "id").
  template <void (*command)(json::Object::Ptr&, const json::Object::Ptr&)>
  void runStatic(json::Object::Ptr& reply, const json::Object::Ptr& call) {
    command(reply, call);
  }

  /// "intf": an interface reference.
  void Constructor(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "intf": an interface reference; "ProtocolStore::rebind(): invalid intf"
  /// for a reference of another class.
  void rebind(json::Object::Ptr& reply, const json::Object::Ptr& call);

private:
  Session& m_session;
};

} // namespace Inkora::skrib_capturo::server
