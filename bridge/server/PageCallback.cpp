/*
 * Turns one SDK call-back into a round trip with the page: waitForAnswer registers a promise,
 * sends the call-back event and blocks on its future, while sendError reports any failure back to
 * the page as an error event. Every failure path in waitForAnswer ends in sendError and a null
 * answer, so callers only need to test for null.
 */
#include "PageCallback.hpp"

#include "PromiseTable.hpp"

#include <chrono>

namespace Inkora::skrib_capturo::server {

PageCallback::PageCallback(PromiseTable& promises, Send send, std::string scope, uint64_t streamId)
    : m_promises(promises), m_send(std::move(send)), m_scope(std::move(scope)), m_streamId(streamId) {}

// Rethrows the exception in flight to read its text, so it must only be called from inside a catch
// block.
std::string PageCallback::errorText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

json::Object::Ptr PageCallback::waitForAnswer(const char* function, json::Var arguments, bool requireData) {
  try {
    auto [promiseId, future] = m_promises.create();
    json::Object::Ptr inner = new json::Object;
    inner->set("scope", m_scope);
    // The id goes out as decimal text, the form PromiseTable::fulfil parses when the page answers.
    inner->set("promiseId", std::to_string(promiseId));
    inner->set("function", std::string(function));
    inner->set("data", arguments);
    json::Object::Ptr event = new json::Object;
    event->set("data", inner);
    event->set("stream", m_streamId);
    m_send(json::stringify(event));

    // Blocks the calling SDK thread for at most WaitMilliseconds (10 s).
    if (future.wait_for(std::chrono::milliseconds(WaitMilliseconds)) != std::future_status::ready) {
      sendError(function, "error waiting on promise " + std::to_string(promiseId));
      return nullptr;
    }
    json::Object::Ptr answer = future.get();
    if (!answer || (requireData && !answer->has("data"))) {
      sendError(function, "error: invalid data delivered to promise " + std::to_string(promiseId));
      return nullptr;
    }
    return answer;
  } catch (...) {
    sendError(function, errorText());
    return nullptr;
  }
}

void PageCallback::sendError(const char* function, const std::string& error) noexcept {
  try {
    json::Object::Ptr inner = new json::Object;
    inner->set("scope", m_scope);
    inner->set("function", std::string(function));
    inner->set("stream", m_streamId);
    json::Object::Ptr event = new json::Object;
    event->set("data", inner);
    event->set("error", error);
    m_send(json::stringify(event));
  } catch (...) {
    // The page is gone; the SDK carries on with the fallback result.
  }
}

} // namespace Inkora::skrib_capturo::server
