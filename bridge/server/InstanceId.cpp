/*
 * Draws random instance ids under a process-wide lock and turns page text back into ids,
 * rethrowing stoull's errors with fixed messages.
 */
#include "InstanceId.hpp"

#include <mutex>
#include <random>
#include <stdexcept>

namespace Inkora::skrib_capturo::server {

uint64_t InstanceId::draw() {
  // These statics are initialised once, thread-safely. The mutex serialises every use of the
  // shared generator.
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  static std::uniform_int_distribution<uint64_t> distribution;
  std::lock_guard<std::mutex> lock(mutex);
  return distribution(generator);
}

uint64_t InstanceId::parse(const std::string& text) {
  // stoull's own texts name only the function: pages expect these.
  try {
    // stoull skips leading whitespace and stops at the first non-digit, so "12ab" gives 12.
    return std::stoull(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoull argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoull argument out of range");
  }
}

} // namespace Inkora::skrib_capturo::server
