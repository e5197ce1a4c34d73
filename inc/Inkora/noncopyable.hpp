#pragma once

namespace Inkora {

/// Mixin base that forbids copying of the derived class. Moving stays
/// available so that derived classes may define their own move operations.
class noncopyable {
protected:
  noncopyable() noexcept = default;
  ~noncopyable() = default;
  noncopyable(noncopyable&&) noexcept = default;
  noncopyable& operator=(noncopyable&&) noexcept = default;

public:
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};

} // namespace Inkora
