#pragma once

#include <Inkora/Skrib/Interface.hpp>

#include <system_error>

namespace Inkora::Skrib {

/// libusb's "no device" and "not found" compare equal to no_such_device.
inline bool isUsbRemoval(const std::system_error& e) { return e.code() == std::errc::no_such_device; }

/// Runs `f`, turning a removed USB device into device_removed_error.
template <class F>
auto removalAware(F&& f) {
  try {
    return f();
  } catch (const std::system_error& e) {
    if (isUsbRemoval(e))
      throw Interface::device_removed_error();
    throw;
  }
}

} // namespace Inkora::Skrib
