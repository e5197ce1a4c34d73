// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Linux/unique_fd.hpp>
#include <Inkora/Skrib/Interface.hpp>

#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Inkora::Skrib {

/// Transport for tablets on a serial port. Requests and answers travel in the
/// same framed byte stream as the input reports: a reader thread cuts the
/// stream into reports and queues them; get and set wait on a queue of their
/// own for the matching answer.
class INKORA_API SerialInterface : public Interface {
public:
  static const uint32_t BaudRate_115200 = 115200;
  static const uint32_t BaudRate_128000 = 128000;

  SerialInterface();
  ~SerialInterface() override;

  /// Opens and configures the port and starts the reader. `baudRate` is
  /// either a termios speed code (B115200...) or a plain number of bits per
  /// second (115200, 128000...); a rate without a speed code is set through
  /// the kernel's arbitrary-rate interface. Returns an empty code on success.
  /// Returns rather than throws, unlike the other operations.
  std::error_code connect(const char* fileName, uint32_t baudRate, bool useCrc);
  std::error_code connect(const std::string& fileName, uint32_t baudRate, bool useCrc);

  void disconnect() override;
  bool isConnected() const override;
  void get(uint8_t* data, size_t length) override;
  void set(const uint8_t* data, size_t length) override;
  bool supportsWrite() const override;
  void write(const uint8_t* data, size_t length) override;
  bool getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths) const override;
  uint16_t getProductId() const override;

  /// Cuts a received byte stream into reports and queues them; bytes of an
  /// incomplete frame stay at the front of `pReadBuffer`.
  void processReadBuffer(std::vector<uint8_t>& pReadBuffer);

private:
  INKORA_LOCAL void startReaderThread();
  INKORA_LOCAL void stopReaderThread();
  INKORA_LOCAL void readerThread();
  INKORA_LOCAL void send(const std::vector<uint8_t>& encodedReport);
  INKORA_LOCAL void get_or_set(const uint8_t* inputData, size_t inputLength, uint8_t* outputData, size_t outputLength);

  std::mutex m_apiMutex;
  bool m_useCrc = true;
  std::chrono::milliseconds m_timeout{3000};
  std::atomic<int> m_fd{-1};
  termios m_oldtio{};
  std::atomic<bool> m_quitEvent{false};
  Inkora::unique_fd m_wakeFd; // eventfd that wakes the reader for stopping
  std::thread m_readerThread;
};

} // namespace Inkora::Skrib
