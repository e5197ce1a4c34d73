#pragma once

#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include <atomic>
#include <system_error>

namespace Inkora::Skrib::Virtual {

/// An in-process transport connected straight to a virtual tablet, for
/// trying and testing everything above the transports. It behaves like a
/// USB HID tablet: a set the tablet refuses does not throw (the status
/// tells), a tablet that does not answer gives timeout_error.
class VirtualInterface : public Interface {
public:
  explicit VirtualInterface(VirtualTablet& tablet);
  ~VirtualInterface() override;

  std::error_code connect();
  void disconnect() override;
  bool isConnected() const override;
  void get(uint8_t* data, size_t length) override;
  void set(const uint8_t* data, size_t length) override;
  bool supportsWrite() const override;
  void write(const uint8_t* data, size_t length) override;
  bool getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths) const override;
  uint16_t getProductId() const override;

  /// The tablet goes away: consumers receive device_removed_error and every
  /// later request throws it until the next connect.
  void unplug();

private:
  void checkUsable() const;

  VirtualTablet& m_tablet;
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_unplugged{false};
};

} // namespace Inkora::Skrib::Virtual
