#pragma once

#include <Inkora/Skrib/Report.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>
#include <Inkora/noncopyable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Inkora::Skrib::Virtual {

/// The TLS side of a virtual TLS tablet: a TLS 1.2 server in memory with
/// its own device certificate, the packet command set inside it (legacy
/// get, set and write answered by the tablet model, protocol version,
/// current certificate), pen and event reports sent as packets, and the
/// out-of-band reports (descriptor, status, reset, factory-reset key,
/// report sizes). A transport moves the encrypted bytes. Thread-safe.
class TlsTabletEndpoint : Inkora::noncopyable {
public:
  explicit TlsTabletEndpoint(VirtualTablet& tablet);
  ~TlsTabletEndpoint();

  VirtualTablet& tablet() { return m_tablet; }

  // ---- carrier ----
  /// Bytes the host wrote to the bulk OUT endpoint.
  void hostBytes(const uint8_t* data, size_t length);
  /// Moves up to `length` bytes for the bulk IN endpoint; the count.
  size_t takeDeviceBytes(uint8_t* buffer, size_t length);
  bool hasDeviceBytes() const;
  /// Called, outside any lock, when bytes became available by themselves
  /// (a pen report, an injected packet); not for answers to hostBytes.
  void setDeviceBytesReady(std::function<void()> ready);
  /// An input report of the tablet: sent as a pen or event packet once a
  /// session stands, dropped before.
  void inputReport(const Report& report);

  // ---- out-of-band ----
  /// The answer to an out-of-band read; empty when the request is refused.
  std::optional<std::vector<uint8_t>> getOOB(uint8_t reportId, size_t length);
  /// Applies an out-of-band write; false when the request is refused.
  bool setOOB(const uint8_t* data, size_t length);

  // ---- for tests ----
  /// Sends a packet through the session as it stands.
  void sendPacket(const std::vector<uint8_t>& packet);
  /// Puts raw bytes on the bulk IN endpoint, outside the session.
  void injectRawBytes(const std::vector<uint8_t>& bytes);
  /// The next answer carries this status and no report.
  void failNextAnswer(uint16_t returnValueStatus);
  /// The next answers are preceded by `count` pending packets.
  void pendBeforeNextAnswer(int count);
  /// Out-of-band answers are cut to `length` bytes (0: not cut).
  void truncateOobAnswers(size_t length);
  /// Status as the out-of-band status report gives it.
  uint16_t oobStatus() const;
  /// The common name of the host's certificate, once a session stands.
  std::string hostCommonName() const;
  /// DER of the host's certificate, once a session stands.
  std::vector<uint8_t> hostCertificateDER() const;
  /// The last out-of-band write the device accepted.
  std::vector<uint8_t> lastOobSet() const;
  /// DER of the device certificate.
  std::vector<uint8_t> certificateDER() const;
  static constexpr uint32_t FactoryResetKey = 0x0F1E2D3C;

private:
  struct Impl;
  VirtualTablet& m_tablet;
  std::unique_ptr<Impl> m_impl;
};

} // namespace Inkora::Skrib::Virtual
