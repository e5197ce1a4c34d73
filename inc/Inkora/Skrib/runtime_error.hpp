#pragma once

#include <Inkora/Export.h>

#include <stdexcept>

namespace Inkora::Skrib {

/// Base of the SDK's error family.
class INKORA_API runtime_error : public std::runtime_error {
public:
  explicit runtime_error(const char* message) : std::runtime_error(message) {}
};

/// Replaces a class-wide message pointer and returns the previous one. The
/// pointer is stored, not the text: the caller keeps the string alive.
inline const char* exchangeErrorMessage(const char*& slot, const char* message) noexcept {
  const char* previous = slot;
  slot = message;
  return previous;
}

} // namespace Inkora::Skrib
