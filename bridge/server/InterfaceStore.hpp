/*
 * Supplies the page methods common to the interface classes, as a template over the derived store
 * and the interface type. unique_ptr_Store owns the instances and ProcessCall dispatches by name.
 * Each instance method finds its instance from the call, invokes the interface and puts any result
 * under "data", and byte payloads travel as base64. commonMethods builds the dispatch table that
 * Derived returns, pointing at Derived's members, so Derived must declare connect.
 */
#pragma once

#include "Base64.hpp"
#include "ProcessCall.hpp"
#include "Records.hpp"
#include "unique_ptr_Store.hpp"

#include <array>
#include <memory>
#include <vector>

namespace Inkora::skrib_capturo::server {

/// The methods every interface class offers a page, shared by the USB,
/// serial and TLS stores. `Derived` adds "connect" and its table.
template <class Derived, class T> class InterfaceStore : public unique_ptr_Store<T>, public ProcessCall<Derived> {
public:
  using Table = typename ProcessCall<Derived>::Table;

  void Constructor(json::Object::Ptr& reply, const json::Object::Ptr&) {
    // Creates a default-constructed interface and replies with whatever addInstance returns for
    // it.
    reply->set("data", this->addInstance(std::make_unique<T>()));
  }
  // Replies with nothing. Errors come only from the lookup or from the interface itself.
  void disconnect(json::Object::Ptr&, const json::Object::Ptr& call) { this->getInstance(call).disconnect(); }
  void isConnected(json::Object::Ptr& reply, const json::Object::Ptr& call) {
    reply->set("data", this->getInstance(call).isConnected());
  }
  void queueNotifyAll(json::Object::Ptr&, const json::Object::Ptr& call) { this->getInstance(call).queueNotifyAll(); }
  void queueSetPredicateAll(json::Object::Ptr&, const json::Object::Ptr& call) {
    this->getInstance(call).queueSetPredicateAll(json::getParam<bool>(call, "predicate"));
  }
  /// "length" bytes of a zero-filled buffer handed to `get`; an optional
  /// "reportId" goes into its first byte so pages can name the report.
  void get_(json::Object::Ptr& reply, const json::Object::Ptr& call) {
    T& intf = this->getInstance(call);
    // A uint16_t, so the buffer holds at most 65535 bytes.
    const uint16_t length = json::getParam<uint16_t>(call, "length");
    // Refusing 0 also keeps buffer[0] below within the vector.
    if (length == 0)
      throw std::invalid_argument("length must not be 0");
    std::vector<uint8_t> buffer(length, 0);
    // Without "reportId", the first byte stays 0.
    if (call->has("reportId"))
      buffer[0] = json::getParam<uint8_t>(call, "reportId");
    // The interface fills the buffer in place. The whole buffer, report id byte included, goes
    // back as base64.
    intf.get(buffer.data(), buffer.size());
    reply->set("data", Base64::encode(buffer));
  }
  void set(json::Object::Ptr&, const json::Object::Ptr& call) {
    T& intf = this->getInstance(call);
    const std::vector<uint8_t> data = Base64::decode(json::getParam<std::string>(call, "base64Data"));
    // Unlike write, set refuses an empty payload. write passes zero bytes straight to the
    // interface.
    if (data.empty())
      throw std::invalid_argument("base64Data is empty");
    intf.set(data.data(), data.size());
  }
  void supportsWrite(json::Object::Ptr& reply, const json::Object::Ptr& call) {
    reply->set("data", this->getInstance(call).supportsWrite());
  }
  void write(json::Object::Ptr&, const json::Object::Ptr& call) {
    T& intf = this->getInstance(call);
    const std::vector<uint8_t> data = Base64::decode(json::getParam<std::string>(call, "base64Data"));
    intf.write(data.data(), data.size());
  }
  void getReportCountLengths(json::Object::Ptr& reply, const json::Object::Ptr& call) {
    // A fixed table of 256 zero-initialised entries, so any entry the interface leaves alone is
    // reported as 0.
    std::array<uint16_t, 256> lengths{};
    const bool result = this->getInstance(call).getReportCountLengths(lengths);
    json::Object::Ptr data = new json::Object;
    // The success flag and all 256 lengths are sent whatever the flag says.
    data->set("getReportCountLengths", result);
    json::Array::Ptr array = new json::Array;
    for (const uint16_t length : lengths)
      array->add(length);
    data->set("reportCountLengths", array);
    reply->set("data", data);
  }
  void getProductId(json::Object::Ptr& reply, const json::Object::Ptr& call) {
    reply->set("data", this->getInstance(call).getProductId());
  }

protected:
  /// The shared methods; `withQueue` adds the two queue methods.
  static Table commonMethods(bool withQueue) {
    // Member pointers into Derived, so each handler runs on the concrete store, and Derived must
    // provide connect.
    Table table{
        {"Constructor", &Derived::Constructor},
        {"connect", &Derived::connect},
        {"disconnect", &Derived::disconnect},
        {"isConnected", &Derived::isConnected},
        {"get_", &Derived::get_},
        {"set", &Derived::set},
        {"supportsWrite", &Derived::supportsWrite},
        {"write", &Derived::write},
        {"getReportCountLengths", &Derived::getReportCountLengths},
        {"getProductId", &Derived::getProductId},
    };
    if (withQueue) {
      // Stores whose interface has no queue leave these two names out of their table.
      table.emplace("queueNotifyAll", &Derived::queueNotifyAll);
      table.emplace("queueSetPredicateAll", &Derived::queueSetPredicateAll);
    }
    return table;
  }
};

} // namespace Inkora::skrib_capturo::server
