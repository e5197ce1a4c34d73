#pragma once

#include <cstddef>

namespace Inkora {

/// Overwrites `size` bytes at `data` with zeros in a way the compiler may not
/// drop, for wiping keys and plaintext after use.
inline void secureZero(void* data, std::size_t size) noexcept {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--)
    *p++ = 0;
}

/// Wipes an object when the scope ends, however it ends.
template <class T>
class SecureWipe {
public:
  explicit SecureWipe(T& object) noexcept : m_object(object) {}
  SecureWipe(const SecureWipe&) = delete;
  SecureWipe& operator=(const SecureWipe&) = delete;
  ~SecureWipe() { secureZero(&m_object, sizeof(T)); }

private:
  T& m_object;
};

} // namespace Inkora
