#pragma once

#include "JsonValue.hpp"

#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Inkora::skrib_capturo::server {

/// A session's open requests to its page: each call-back that waits for the
/// page's answer holds a promise under a random id until "set_value" with
/// that id fulfils it.
class PromiseTable {
public:
  /// False once the session has expired: call-backs then stop asking.
  bool isOpen() const;
  void close();

  /// A new promise under a fresh id, and its future; throws once closed.
  std::pair<uint64_t, std::future<json::Object::Ptr>> create();

  /// Fulfils and removes the promise of `promiseId` (decimal text); throws
  /// std::invalid_argument "promise key <id> not found".
  void fulfil(const std::string& promiseId, const json::Object::Ptr& answer);


private:
  mutable std::mutex m_mutex;
  bool m_open = true;
  std::unordered_map<uint64_t, std::promise<json::Object::Ptr>> m_promises;
};

} // namespace Inkora::skrib_capturo::server
