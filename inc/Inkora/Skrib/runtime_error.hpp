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

/// The shape every member of the family shares: one class-wide text, by
/// default the class's name (`Derived::defaultMessage`), replaceable with
/// set_message and fixed when an error is constructed.
template <class Derived>
class INKORA_API error_class : public runtime_error {
public:
  /// Replaces the class-wide text and returns the previous one. The pointer
  /// is stored, not the text: the caller keeps the string alive.
  static const char* set_message(const char* message) noexcept { return exchangeErrorMessage(s_message, message); }

protected:
  error_class() : runtime_error(s_message) {}

private:
  inline static const char* s_message = Derived::defaultMessage;
};

} // namespace Inkora::Skrib

/// Declares a member of the error family that carries nothing but its text.
#define INKORA_SKRIB_ERROR_CLASS(name)                                                                                 \
  class INKORA_API name : public ::Inkora::Skrib::error_class<name> {                                                  \
  public:                                                                                                              \
    static constexpr const char* defaultMessage = #name;                                                               \
  }

namespace Inkora::Skrib {

} // namespace Inkora::Skrib
