#pragma once

#include "PageCallback.hpp"
#include "PromiseTable.hpp"
#include "shared_ptr_Store.hpp"

#include <stdexcept>
#include <utility>

namespace Inkora::skrib_capturo::server {

/// The page's encryption handler proxies of one kind: "Constructor" makes a
/// proxy tagged with the page's "streamId"; "set_value" delivers the page's
/// answer to a waiting call-back and is not answered itself. These calls do
/// not take the session's call mutex: a call holding it may be waiting for
/// exactly this answer.
template <class Proxy, class Handler> class EncryptionProxyStore : public shared_ptr_Store<Handler> {
public:
  EncryptionProxyStore(PromiseTable& promises, PageCallback::Send send)
      : m_promises(promises), m_send(std::move(send)) {}

  const char* className() const override { return Proxy::Name; }

  /// The reply and whether to send it.
  std::pair<json::Object::Ptr, bool> processCall(const json::Object::Ptr& call) {
    const std::string function = json::getParam<std::string>(call, "function");
    if (function == "set_value") {
      const json::Var promiseId = json::get(call, "promiseId");
      m_promises.fulfil(promiseId.isString() ? promiseId.extract<std::string>() : std::to_string(json::to<uint64_t>(promiseId)),
                        call);
      return {nullptr, false};
    }
    if (function == "Constructor") {
      const uint64_t streamId = json::getParam<uint64_t>(call, "streamId");
      json::Object::Ptr reply = new json::Object;
      reply->set("data", this->addInstanceWithId([&](uint64_t id) {
        return std::make_shared<Proxy>(m_promises, m_send, id, streamId);
      }));
      return {reply, true};
    }
    throw std::out_of_range("invalid unordered_map<K, T> key");
  }

private:
  PromiseTable& m_promises;
  PageCallback::Send m_send;
};

} // namespace Inkora::skrib_capturo::server
