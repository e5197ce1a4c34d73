#pragma once

#include <new>
#include <utility>

namespace Inkora {

/// Move-only owner of a raw handle. `Traits` supplies
///   static Handle invalid() noexcept;
///   static bool   is_valid(Handle) noexcept;
///   static void   close(Handle) noexcept;
/// and, for the checking constructors and `reset`, 
///   [[noreturn]] static void throw_invalid_handle_exception();
template <class Handle, class Traits>
class unique_handle {
public:
  using handle_type = Handle;
  using traits_type = Traits;

  unique_handle() noexcept : m_value(Traits::invalid()) {}

  /// Adopts `value`; throws through the traits when it is not valid.
  explicit unique_handle(Handle value) : m_value(value) {
    if (!Traits::is_valid(m_value))
      Traits::throw_invalid_handle_exception();
  }

  /// Adopts `value` without checking it.
  unique_handle(Handle value, const std::nothrow_t&) noexcept : m_value(value) {}

  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;

  unique_handle(unique_handle&& other) noexcept : m_value(other.release()) {}

  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other)
      reset(other.release(), std::nothrow);
    return *this;
  }

  ~unique_handle() { close(); }

  Handle get() const noexcept { return m_value; }

  bool is_valid() const noexcept { return Traits::is_valid(m_value); }

  explicit operator bool() const noexcept { return is_valid(); }

  /// Gives up ownership; the owner is left holding `invalid()`.
  Handle release() noexcept {
    Handle value = m_value;
    m_value = Traits::invalid();
    return value;
  }

  /// Frees a valid value and leaves `invalid()`.
  void close() noexcept {
    if (Traits::is_valid(m_value))
      Traits::close(m_value);
    m_value = Traits::invalid();
  }

  /// Replaces the held value (closing the old one when it differs) and
  /// throws through the traits when the new one is not valid.
  void reset(Handle value) {
    reset(value, std::nothrow);
    if (!Traits::is_valid(m_value))
      Traits::throw_invalid_handle_exception();
  }

  void reset(Handle value, const std::nothrow_t&) noexcept {
    if (value != m_value) {
      close();
      m_value = value;
    }
  }

  void reset() noexcept { close(); }

  void swap(unique_handle& other) noexcept { std::swap(m_value, other.m_value); }

private:
  Handle m_value;
};

} // namespace Inkora
