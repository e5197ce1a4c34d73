/*
 * Connects a TLS interface to the tablet at a USB device node. It retries while the device is not
 * found or the link times out, and after a successful TLS connection it requests protocol version
 * 1.
 */
#include "TlsInterfaceStore.hpp"

#include "Logging.hpp"

#include <Inkora/Skrib/TlsProtocol.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

namespace Inkora::skrib_capturo::server {

namespace {

constexpr auto RetryFor = std::chrono::milliseconds(2000);
constexpr auto RetryEvery = std::chrono::milliseconds(300);

// The TLS tablet whose node "/dev/bus/usb/BBB/DDD" a page names.
std::error_code findDevice(const std::string& fileName, Skrib::TlsDevice& found) {
  unsigned bus = 0, address = 0;
  char end = 0;
  // The trailing %c makes sscanf return 3 when anything follows the address, so only exact names
  // match: "/dev/bus/usb/001/004" gives bus 1 and address 4.
  if (std::sscanf(fileName.c_str(), "/dev/bus/usb/%3u/%3u%c", &bus, &address, &end) != 2)
    return std::make_error_code(std::errc::no_such_device);
  for (const auto& device : Skrib::getTlsDevices()) {
    if (device.busNumber == bus && device.deviceAddress == address) {
      found = device;
      return {};
    }
  }
  return std::make_error_code(std::errc::no_such_device);
}

} // namespace

const TlsInterfaceStore::Table& TlsInterfaceStore::methods() {
  static const Table table = commonMethods(false);
  return table;
}

void TlsInterfaceStore::connect(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Skrib::TlsInterface& intf = getInstance(call);
  const std::string fileName = json::getParam<std::string>(call, "fileName");
  const uint8_t option = json::getParam<uint8_t>(call, "connectOption");
  if (option != Skrib::InterfaceTLS::ConnectOption_OOB && option != Skrib::InterfaceTLS::ConnectOption_SSL)
    throw std::invalid_argument("connectOption must be 1 or 2");
  const auto start = std::chrono::steady_clock::now();
  std::error_code result;
  // Each pass looks the device up again, since it may not be listed yet; exceptions other than
  // timeout_error escape the loop.
  for (;;) {
    bool timedOut = false;
    try {
      Skrib::TlsDevice device;
      result = findDevice(fileName, device);
      if (!result)
        result = intf.connect(device, static_cast<Skrib::InterfaceTLS::ConnectOption>(option));
    } catch (const Skrib::Interface::timeout_error&) {
      timedOut = true;
      result = std::make_error_code(std::errc::timed_out);
    }
    // Stops on the first success, or after the first failed attempt that ends 2000 ms or more
    // after the start.
    if ((!result && !timedOut) || std::chrono::steady_clock::now() - start >= RetryFor)
      break;
    std::this_thread::sleep_for(RetryEvery);
  }
  if (!result && option == Skrib::InterfaceTLS::ConnectOption_SSL) {
    try {
      Skrib::TlsProtocol(intf).sendProtocolVersion(1);
    } catch (...) {
      capturo::logException(); // the answer is not used
    }
  }
  // The reply carries the last attempt's error code, or success.
  reply->set("data", records::toJson(result));
}

} // namespace Inkora::skrib_capturo::server
