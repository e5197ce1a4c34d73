/*
 * Serves a VirtualTablet over a pseudo-terminal so serial hosts can open m_portPath like a real
 * port. A background thread polls the master side, cuts frames out of the incoming bytes and
 * answers each request. Input reports from the tablet arrive through the report sink on other
 * threads. m_writeMutex keeps their frames from interleaving with answers and keeps closePort from
 * closing a descriptor during a write. unplug, which the destructor calls, detaches the sink,
 * stops the thread and then closes the port.
 */
#include <Inkora/Skrib/Virtual/SerialTabletServer.hpp>

#include <Inkora/Skrib/SerialProtocol.hpp>
#include <Inkora/setThreadName.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace Inkora::Skrib::Virtual {

namespace SP = SerialProtocol;

namespace {
// errno is read when the exception is built, so this must be called straight after the failing
// call.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }
} // namespace

SerialTabletServer::SerialTabletServer(VirtualTablet& tablet, CrcMode crcMode)
    : m_tablet(tablet), m_crcMode(crcMode), m_useCrc(crcMode != CrcMode::Off) {
  // Members own every descriptor, also when construction fails half-way.
  m_master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK), std::nothrow);
  if (!m_master)
    fail("posix_openpt");
  if (::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0)
    fail("unlockpt");
  // Raw at once, or the first bytes are echoed and translated.
  termios tio{};
  if (::tcgetattr(m_master.get(), &tio) != 0)
    fail("tcgetattr");
  ::cfmakeraw(&tio);
  if (::tcsetattr(m_master.get(), TCSANOW, &tio) != 0)
    fail("tcsetattr");
  char name[128];
  if (::ptsname_r(m_master.get(), name, sizeof name) != 0)
    fail("ptsname_r");
  m_portPath = name;
  m_slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC), std::nothrow);
  if (!m_slave)
    fail("open pty");
  m_wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::nothrow);
  if (!m_wakeFd)
    fail("eventfd");
  // The sink and the thread come last, after every descriptor exists, so neither runs on a
  // half-built server.
  m_tablet.setReportSink([this](const Report& report) { sendFrame(report, false); });
  m_thread = std::thread(&SerialTabletServer::serve, this);
}

SerialTabletServer::~SerialTabletServer() { unplug(); }

void SerialTabletServer::closePort() {
  std::lock_guard<std::mutex> lock(m_writeMutex);
  m_master.close();
  m_slave.close();
}

void SerialTabletServer::unplug() {
  // The order matters. The sink goes first so no new reports are written. The eventfd write wakes
  // a poll that has no timeout. The join comes before closing, so the thread never polls a closed
  // descriptor.
  m_tablet.setReportSink(nullptr);
  m_stop = true;
  const uint64_t one = 1;
  (void)!::write(m_wakeFd.get(), &one, sizeof one);
  if (m_thread.joinable())
    m_thread.join();
  closePort();
}

void SerialTabletServer::serve() {
  Inkora::setThreadName("virtual serial");
  // Persists across reads so extractFrames can see a frame split between two reads.
  std::vector<uint8_t> buffer;
  uint8_t chunk[4096];
  while (!m_stop) {
    pollfd fds[2] = {{m_master.get(), POLLIN, 0}, {m_wakeFd.get(), POLLIN, 0}};
    // No timeout: only data, an error or the eventfd write wakes it.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (m_stop)
      return;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(m_master.get(), chunk, sizeof chunk);
      if (n > 0) {
        buffer.insert(buffer.end(), chunk, chunk + n);
        try {
          SP::extractFrames(buffer, [this](Report&& report, bool hadCrc) { handleRequest(std::move(report), hadCrc); });
        } catch (const std::exception&) {
          buffer.clear(); // a request the model could not take; the host times out
        }
      }
    } else if (fds[0].revents & (POLLERR | POLLNVAL)) {
      return;
    }
  }
}

void SerialTabletServer::handleRequest(Report&& report, bool hadCrc) {
  m_tablet.hostConnected();
  // In Mirror mode, frames use a CRC exactly when the latest request had one, and input reports
  // sent later follow the same setting.
  if (m_crcMode == CrcMode::Mirror)
    m_useCrc = hadCrc;
  if (report.empty())
    return;
  // A GetReport request carries the wanted report id in byte 1; when the tablet has no answer,
  // nothing is sent.
  if (report[0] == SP::ReportId_GetReport) {
    if (report.size() < 2)
      return;
    if (auto answer = m_tablet.getFeature(report[1])) {
      sendFrame(*answer, true);
      ++m_requests;
    }
    return;
  }
  if (auto result = m_tablet.setFeature(report.data(), report.size())) {
    // A set is answered with a two-byte SetResult report holding the tablet's result code.
    sendFrame(Report{SP::ReportId_SetResult, *result}, true);
    ++m_requests;
  }
}

void SerialTabletServer::sendFrame(const Report& report, bool isAnswer) {
  // Read once, so the CRC choice stays the same for the whole frame even if a request changes
  // m_useCrc meanwhile.
  const bool crc = m_useCrc;
  SP::Container frame;
  if (crc && m_tablet.fault() == VirtualTablet::Fault::BadCrc) {
    // The report and a CRC that does not match it.
    SP::Container body(report.begin(), report.end());
    // The right CRC with a fixed pattern XOR-ed in, appended low byte first; the body is encoded
    // without another CRC while the header still announces one.
    const uint16_t wrong = static_cast<uint16_t>(Inkora::crc16_ansi(report.data(), report.data() + report.size()) ^ 0x5A5A);
    body.push_back(static_cast<uint8_t>(wrong));
    body.push_back(static_cast<uint8_t>(wrong >> 8));
    SP::encodeHeader(frame, true, SP::calcEncodedDataLength(false, static_cast<int>(body.size())));
    SP::EncodeData encoder(frame, body.data(), body.data() + body.size(), false);
  } else {
    frame = SP::encodeReport(report.data(), report.data() + report.size(), crc);
  }

  // A host that does not read loses input reports, as on a real line; an
  // answer waits a little longer for room.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(isAnswer ? 2000 : 200);
  std::lock_guard<std::mutex> lock(m_writeMutex);
  size_t sent = 0;
  // The master is non-blocking. EAGAIN waits up to 10 ms for room and retries until the deadline,
  // a partial write resumes from sent, and any other error drops the rest of the frame.
  while (m_master && sent < frame.size()) {
    const ssize_t n = ::write(m_master.get(), frame.data() + sent, frame.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return;
    if (std::chrono::steady_clock::now() >= deadline)
      return;
    pollfd pfd{m_master.get(), POLLOUT, 0};
    ::poll(&pfd, 1, 10);
  }
}

} // namespace Inkora::Skrib::Virtual
