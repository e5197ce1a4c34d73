#pragma once

#include "JsonValue.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Inkora::skrib_capturo::server {

class PromiseTable;

/// One SDK call-back answered by the page: sends the call-back event with a
/// fresh promise id, waits up to 10 s for the page's "set_value", and sends
/// an error event when no valid answer comes. The SDK never sees an
/// exception from here.
class PageCallback {
public:
  using Send = std::function<void(const std::string&)>;

  PageCallback(PromiseTable& promises, Send send, std::string scope, uint64_t streamId);

  /// Asks the page; returns the answer's "data" converted by `convert`, or
  /// nothing when the page did not answer validly in time (an error event
  /// has then been sent). `requireData`: an answer must carry "data".
  template <class Convert>
  auto ask(const char* function, json::Var arguments, bool requireData, Convert&& convert)
      -> std::optional<decltype(convert(json::Var()))> {
    using Result = decltype(convert(json::Var()));
    try {
      const json::Object::Ptr answer = waitForAnswer(function, std::move(arguments), requireData);
      if (!answer)
        return std::nullopt;
      return std::optional<Result>(convert(answer->get("data")));
    } catch (...) {
      sendError(function, errorText());
      return std::nullopt;
    }
  }

  /// Waits for the page's answer; null after an error event.
  json::Object::Ptr waitForAnswer(const char* function, json::Var arguments, bool requireData);

  void sendError(const char* function, const std::string& error) noexcept;

  static constexpr int WaitMilliseconds = 10000;

private:
  static std::string errorText();

  PromiseTable& m_promises;
  Send m_send;
  std::string m_scope;
  uint64_t m_streamId;
};

} // namespace Inkora::skrib_capturo::server
