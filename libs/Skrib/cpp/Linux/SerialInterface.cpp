#include <Inkora/Skrib/Linux/SerialInterface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/SerialProtocol.hpp>
#include <Inkora/Skrib/VendorId.hpp>
#include <Inkora/setThreadName.hpp>

#include "SerialSpeed.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Inkora::Skrib {

namespace {

// Lengths of the reports of serial tablets, identifier included: the
// catalogued ones they implement, and reports only serial tablets have.
constexpr std::array<uint16_t, 256> serialReportLengths = [] {
  using P = Protocol;
  std::array<uint16_t, 256> t{};
  for (P::ReportId id : {P::ReportId_Status, P::ReportId_Reset, P::ReportId_Information, P::ReportId_Capability,
                         P::ReportId_Uid, P::ReportId_HostPublicKey, P::ReportId_DevicePublicKey,
                         P::ReportId_StartCapture, P::ReportId_EndCapture, P::ReportId_DHprime, P::ReportId_DHbase,
                         P::ReportId_ClearScreen, P::ReportId_InkingMode, P::ReportId_InkThreshold,
                         P::ReportId_StartImageData, P::ReportId_ImageDataBlock, P::ReportId_EndImageData})
    t[id] = P::reportLength(id);
  t[0xA0] = 5;  t[0xA2] = 5;  t[0xA3] = 17; t[0xA5] = 17; t[0xA6] = 64; t[0xA7] = 2;
  t[0xA8] = 2;  t[0xA9] = 17; t[0xAA] = 3;  t[0xAB] = 12; t[0xAC] = 2;
  return t;
}();

constexpr size_t MaxFrameSize = 65536;

void check_io_error(bool expr) {
  if (!expr)
    throw std::system_error(std::make_error_code(std::errc::io_error));
}

void safeCopyReport(const Report& report, uint8_t* outputData, size_t outputLength) {
  if (report.size() > outputLength)
    throw std::logic_error("buffer size too small");
  std::copy(report.begin(), report.end(), outputData);
}

// ENOTTY and EINVAL from the modem-line requests mean the port has no modem
// lines (pseudo-terminals, some adapters), not that it is gone.
bool noModemLines(int error) { return error == ENOTTY || error == EINVAL; }

} // namespace

SerialInterface::SerialInterface() {
  m_wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::nothrow);
  if (!m_wakeFd)
    throw std::system_error(errno, std::generic_category(), "eventfd");
}

SerialInterface::~SerialInterface() {
  try {
    disconnect();
  } catch (...) {
  }
}

std::error_code SerialInterface::connect(const std::string& fileName, uint32_t baudRate, bool useCrc) {
  return connect(fileName.c_str(), baudRate, useCrc);
}

std::error_code SerialInterface::connect(const char* fileName, uint32_t baudRate, bool useCrc) {
  try {
    disconnect();
  } catch (const std::system_error&) {
    // The old port is closed even when its settings could not be restored
    // (it has gone away); that must not keep the new port from opening.
  }
  std::lock_guard<std::mutex> lock(m_apiMutex);
  m_useCrc = useCrc;
  // The port is owned here until the reader takes it over; m_fd is only the
  // reader's atomic view of it, closed by disconnect.
  Inkora::unique_fd port;
  int fd = -1;
  bool settingsSaved = false;
  try {
    port.reset(::open(fileName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), std::nothrow);
    fd = port.get();
    check_io_error(fd >= 0);
    check_io_error(::tcgetattr(fd, &m_oldtio) == 0);
    settingsSaved = true;

    uint32_t speedCode = SerialSpeed::isSpeedCode(baudRate) ? baudRate : SerialSpeed::speedCodeForRate(baudRate);
    const bool arbitraryRate = speedCode == 0;
    if (arbitraryRate)
      speedCode = B38400; // replaced by the exact rate below

    termios settings{};
    settings.c_cflag = static_cast<tcflag_t>(speedCode | CS8 | CLOCAL | CREAD);
    settings.c_iflag = IGNPAR;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cc[VTIME] = 0;
    settings.c_cc[VMIN] = 0;
    check_io_error(::tcflush(fd, TCIOFLUSH) == 0);
    check_io_error(::tcsetattr(fd, TCSANOW, &settings) == 0);
    if (arbitraryRate)
      check_io_error(SerialSpeed::setArbitraryRate(fd, baudRate));
    m_fd = fd;
    startReaderThread();
    port.release();
  } catch (const std::system_error& e) {
    // A failed connect leaves the interface disconnected.
    m_fd = -1;
    if (fd >= 0 && settingsSaved)
      (void)::tcsetattr(fd, TCSANOW, &m_oldtio);
    return e.code();
  }
  return {};
}

void SerialInterface::disconnect() {
  std::lock_guard<std::mutex> lock(m_apiMutex);
  stopReaderThread();
  const int fd = m_fd.exchange(-1);
  if (fd >= 0) {
    // The port is closed even when its settings cannot be restored (a port
    // that has gone away), so that it never leaks; the failure is reported.
    const bool restored = ::tcsetattr(fd, TCSANOW, &m_oldtio) == 0;
    ::close(fd);
    check_io_error(restored);
  }
}

bool SerialInterface::isConnected() const { return m_fd >= 0; }

bool SerialInterface::supportsWrite() const { return false; }

void SerialInterface::write(const uint8_t*, size_t) { throw write_not_supported_error(); }

bool SerialInterface::getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths) const {
  reportCountLengths = serialReportLengths;
  return true;
}

uint16_t SerialInterface::getProductId() const { return ProductId_min; }

void SerialInterface::startReaderThread() {
  stopReaderThread();
  m_readerThread = std::thread(&SerialInterface::readerThread, this);
}

void SerialInterface::stopReaderThread() {
  m_quitEvent = true;
  if (m_readerThread.joinable()) {
    const uint64_t one = 1;
    (void)!::write(m_wakeFd.get(), &one, sizeof one);
    m_readerThread.join();
  }
  uint64_t drained;
  (void)!::read(m_wakeFd.get(), &drained, sizeof drained);
  m_quitEvent = false;
  queueClear();
}

void SerialInterface::readerThread() {
  try {
    setThreadName("SerialInterface::readerThread");
    const int fd = m_fd;

    bool hasModemLines = true;
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0) {
      check_io_error(noModemLines(errno));
      hasModemLines = false;
    } else if ((lines & TIOCM_RTS) == 0) {
      lines |= TIOCM_RTS;
      check_io_error(::ioctl(fd, TIOCMSET, &lines) == 0 || noModemLines(errno));
    }

    std::vector<uint8_t> buffer;
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd.get(), POLLIN, 0}};
    while (!m_quitEvent) {
      // Sleep in the kernel until bytes arrive, the port goes away or we are
      // told to stop.
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        check_io_error(errno == EINTR);
        continue;
      }
      if (m_quitEvent)
        break;
      const short events = fds[0].revents;
      if (events & POLLIN) {
        int available = 0;
        check_io_error(::ioctl(fd, FIONREAD, &available) == 0);
        if (available > 0) {
          const size_t old = buffer.size();
          buffer.resize(old + static_cast<size_t>(available));
          ssize_t got;
          do {
            got = ::read(fd, buffer.data() + old, static_cast<size_t>(available));
          } while (got < 0 && errno == EINTR);
          check_io_error(got == available);
          processReadBuffer(buffer);
        }
      }
      // Bytes that came with the hang-up have been handled; now the port is gone.
      check_io_error((events & (POLLHUP | POLLERR | POLLNVAL)) == 0);
    }

    if (hasModemLines && ::ioctl(fd, TIOCMGET, &lines) == 0) {
      lines &= ~TIOCM_RTS;
      check_io_error(::ioctl(fd, TIOCMSET, &lines) == 0 || noModemLines(errno));
    }
  } catch (const std::system_error& e) {
    // Consumers receive a copy owned only by the queues' exception pointers,
    // not the object this thread threw and frees at the end of the handler.
    queueException(std::make_exception_ptr(e));
  } catch (...) {
    queueException(std::current_exception());
  }
}

void SerialInterface::processReadBuffer(std::vector<uint8_t>& pReadBuffer) {
  SerialProtocol::extractFrames(pReadBuffer, [this](Report&& report, bool) { queueReport(std::move(report)); });
}

void SerialInterface::send(const std::vector<uint8_t>& encodedReport) {
  if (encodedReport.size() >= MaxFrameSize)
    throw std::logic_error("too much data");
  const int fd = m_fd;
  if (fd < 0)
    throw std::logic_error("not connected");
  // The port is non-blocking: a frame larger than the driver's buffer goes
  // out in pieces as the line drains, within the request time-out.
  const auto deadline = std::chrono::steady_clock::now() + m_timeout;
  size_t sent = 0;
  while (sent < encodedReport.size()) {
    const ssize_t n = ::write(fd, encodedReport.data() + sent, encodedReport.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    check_io_error(n < 0 && (errno == EAGAIN || errno == EINTR));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    check_io_error(left.count() > 0);
    pollfd pfd{fd, POLLOUT, 0};
    check_io_error(::poll(&pfd, 1, static_cast<int>(left.count())) >= 0 || errno == EINTR);
    check_io_error((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0);
  }
}

void SerialInterface::get_or_set(const uint8_t* inputData, size_t inputLength, uint8_t* outputData,
                                 size_t outputLength) {
  std::lock_guard<std::mutex> lock(m_apiMutex);
  const auto frame = SerialProtocol::encodeReport(inputData, inputData + inputLength, m_useCrc);
  const auto deadline = std::chrono::steady_clock::now() + m_timeout;
  InterfaceQueue queue = interfaceQueue();
  send(frame);
  Report report;
  for (;;) {
    if (!queue.wait_until_getReport(report, deadline))
      throw timeout_error();
    if (!report.empty() && report[0] == outputData[0])
      break;
  }
  safeCopyReport(report, outputData, outputLength);
}

void SerialInterface::get(uint8_t* data, size_t length) {
  if (length == 0)
    throw std::invalid_argument("get: empty buffer");
  const uint8_t request[2] = {SerialProtocol::ReportId_GetReport, data[0]};
  get_or_set(request, sizeof request, data, length);
}

void SerialInterface::set(const uint8_t* data, size_t length) {
  uint8_t answer[2] = {SerialProtocol::ReportId_SetResult, 0xFF};
  get_or_set(data, length, answer, sizeof answer);
  if (answer[1] != SerialProtocol::Error_None)
    throw set_error(answer[1]);
}

} // namespace Inkora::Skrib
