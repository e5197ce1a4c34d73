#pragma once

#include "ProcessCall.hpp"
#include "Tablet_.hpp"
#include "unique_ptr_Store.hpp"

namespace Inkora::skrib_capturo::server {

class Session;

/// "Inkora.Skrib.Tablet": tablets with their encryption proxies. A tablet
/// owns its interface while attached: the interface instance leaves its
/// store and comes back under a new id on "detach".
class TabletStore : public unique_ptr_Store<Tablet_>, public ProcessCall<TabletStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.Tablet";
  explicit TabletStore(Session& session) : m_session(session) {}
  const char* className() const override { return Name; }
  static const Table& methods();

  using Command = void (*)(Skrib::Tablet&, json::Object::Ptr&, const json::Object::Ptr&);
  /// Runs a command on the SDK tablet of the instance the call names.
  template <Command command> void run(json::Object::Ptr& reply, const json::Object::Ptr& call) {
    command(getInstance(call).tablet(), reply, call);
  }

  /// "hasIntf": bool; "intf": interface reference (when "hasIntf");
  /// optional "encryptionHandler", "encryptionHandler2": proxy references.
  void Constructor(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "intf": interface reference, moved out of its store into the tablet.
  void attach(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// The interface back in its store under a new id; "data" is its reference.
  void detach(json::Object::Ptr& reply, const json::Object::Ptr& call);
  void writeImage(json::Object::Ptr& reply, const json::Object::Ptr& call);
  void writeImageArea(json::Object::Ptr& reply, const json::Object::Ptr& call);
  void writeRomImage(json::Object::Ptr& reply, const json::Object::Ptr& call);

private:
  /// Throws unless `reference` names one of the interface classes.
  static void checkInterfaceReference(const json::Object::Ptr& reference);
  /// Moves the interface `reference` names into `tablet`; on failure the
  /// interface goes back to its store (under a new id).
  void attachInterface(Tablet_& tablet, const json::Object::Ptr& reference);

  Session& m_session;
};

} // namespace Inkora::skrib_capturo::server
