#pragma once

#include <Inkora/Linux/unique_fd.hpp>
#include <Inkora/Linux/unique_fd.hpp>
#include <Inkora/Skrib/Report.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>
#include <Inkora/noncopyable.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace Inkora::Skrib::Virtual {

/// Puts a virtual tablet behind a pseudo-terminal: the host opens portPath()
/// like a serial port and speaks framed reports (get requests 0x80, set
/// results 0x81); the tablet's input reports arrive in the same stream.
class SerialTabletServer : Inkora::noncopyable {
public:
  /// Which frames the tablet sends with a CRC: like the host's last request
  /// (the default), always, or never.
  enum class CrcMode { Mirror, On, Off };

  explicit SerialTabletServer(VirtualTablet& tablet, CrcMode crcMode = CrcMode::Mirror);
  ~SerialTabletServer();

  /// The path the host opens (/dev/pts/N).
  const std::string& portPath() const { return m_portPath; }

  /// The tablet is unplugged: the port hangs up for the host.
  void unplug();

  /// Number of requests answered so far.
  uint64_t requestsAnswered() const { return m_requests; }

private:
  void serve();
  void handleRequest(Report&& report, bool hadCrc);
  void sendFrame(const Report& report, bool isAnswer);
  void closePort();

  VirtualTablet& m_tablet;
  const CrcMode m_crcMode;
  std::atomic<bool> m_useCrc{true};
  Inkora::unique_fd m_master;
  Inkora::unique_fd m_slave; // held open so that the port stays up between host connections
  Inkora::unique_fd m_wakeFd;
  std::string m_portPath;
  std::mutex m_writeMutex;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_requests{0};
  std::thread m_thread;
};

} // namespace Inkora::Skrib::Virtual
