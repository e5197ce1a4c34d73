// The virtual tablet: its pen, plain and encrypted pen and event reports.
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include <Inkora/Skrib/WireBytes.hpp>
#include <Inkora/secureZero.hpp>
#include <Inkora/setThreadName.hpp>

#include "DeviceEncryption.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Inkora::Skrib::Virtual {

using P = Protocol;
using namespace WireBytes;
using Clock = std::chrono::steady_clock;

// ---- the pen ----

Report VirtualTablet::penReportLocked(uint16_t x, uint16_t y, uint16_t pressure, bool down, bool inProximity) {
  Report r;
  P::PenData pen;
  pen.rdy = inProximity ? 1 : 0;
  pen.sw = down ? 1 : 0;
  pen.pressure = pressure;
  pen.x = x;
  pen.y = y;
  uint8_t sample[6];
  pen.toBytes(sample);
  // The time count advances by the report period in milliseconds and wraps at 16 bits: 200 reports
  // per second add 5. The max guards against a rate of zero.
  m_timeCount = static_cast<uint16_t>(m_timeCount + 1000 / std::max(1u, m_options.reportsPerSecond));
  ++m_sequence;
  if (encryptingLocked()) {
    // When encrypting, the option is the time count only in TimeCount mode; in other modes it is
    // the sequence number.
    const uint16_t option = m_penDataOptionMode == P::PenDataOptionMode_TimeCount ? m_timeCount : m_sequence;
    return encryptedPenReportLocked(sample, option);
  }
  // A TLS tablet always sends time count and sequence number.
  switch (m_model.tls ? static_cast<uint8_t>(P::PenDataOptionMode_TimeCountSequence) : m_penDataOptionMode) {
  case P::PenDataOptionMode_TimeCount:
  case P::PenDataOptionMode_SequenceNumber: {
    // 9 bytes: the id, the sample at bytes 1 to 6, and the big-endian option at 7 and 8.
    r.assign(9, 0);
    r[0] = P::ReportId_PenDataOption;
    std::copy(sample, sample + 6, r.begin() + 1);
    putBE16(r.data() + 7, m_penDataOptionMode == P::PenDataOptionMode_TimeCount ? m_timeCount : m_sequence);
    break;
  }
  case P::PenDataOptionMode_TimeCountSequence:
    // 11 bytes: the id, the sample, the time count at byte 7 and the sequence at byte 9.
    r.assign(11, 0);
    r[0] = P::ReportId_PenDataTimeCountSequence;
    std::copy(sample, sample + 6, r.begin() + 1);
    putBE16(r.data() + 7, m_timeCount);
    putBE16(r.data() + 9, m_sequence);
    break;
  default:
    // With no option mode, the report is the id followed by the 6-byte sample.
    r.assign(sample, sample + 6);
    r.insert(r.begin(), P::ReportId_PenData);
    break;
  }
  return r;
}

bool VirtualTablet::encryptingLocked() const {
  // A TLS tablet's session protects its pen data: the reports stay plain.
  return !m_model.tls && m_statusCode == P::StatusCode_Capture && m_encryption->keyReady();
}

// Encrypted pen reports: 16 (two samples), 49 (two samples and their
// options) or 51 (one sample with time count and sequence), each with the
// session identifier inside the encrypted block. An empty report means the
// sample is held for the next one.
Report VirtualTablet::encryptedPenReportLocked(const uint8_t* sample, uint16_t option) {
  uint8_t block[16] = {};
  Report r;
  // Each sample is encrypted alone: sample at bytes 0 to 5, time count at 6, sequence at 8, bytes
  // 10 and 11 zero, session id at 12. The result is a 17-byte report.
  if (m_penDataOptionMode == P::PenDataOptionMode_TimeCountSequence) {
    std::copy(sample, sample + 6, block);
    putBE16(block + 6, m_timeCount);
    putBE16(block + 8, m_sequence);
    putBE32(block + 12, m_sessionId);
    m_encryption->encryptBlock(block);
    r.assign(1, P::ReportId_PenDataTimeCountSequenceEncrypted);
    r.insert(r.end(), block, block + 16);
    return r;
  }
  // The first sample of a pair is kept with its option. The empty result tells the caller to send
  // nothing.
  if (!m_haveHeldSample) {
    std::copy(sample, sample + 6, m_heldSample.begin());
    m_heldOption = option;
    m_haveHeldSample = true;
    return r;
  }
  m_haveHeldSample = false;
  // Block layout for a pair: session id at bytes 0 to 3, the held sample at 4 to 9, the current
  // sample at 10 to 15.
  putBE32(block, m_sessionId);
  std::copy(m_heldSample.begin(), m_heldSample.end(), block + 4);
  std::copy(sample, sample + 6, block + 10);
  m_encryption->encryptBlock(block);
  const bool withOption = m_penDataOptionMode != P::PenDataOptionMode_None;
  r.assign(1, withOption ? P::ReportId_PenDataEncryptedOption : P::ReportId_PenDataEncrypted);
  r.insert(r.end(), block, block + 16);
  if (withOption) {
    // With options the report grows to 21 bytes: the held sample's option at byte 17, then the
    // current one's at 19.
    r.resize(21);
    putBE16(r.data() + 17, m_heldOption);
    putBE16(r.data() + 19, option);
  }
  secureZero(block, sizeof block);
  return r;
}

Report VirtualTablet::encryptedEventLocked(const Report& event) {
  uint8_t block[16] = {};
  putBE32(block, m_sessionId);
  // After the session id, at most bytes 1 to 9 of the event (its id left out) fill bytes 4 to 12.
  // A shorter event leaves more zero bytes.
  std::copy(event.begin() + 1, event.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(event.size(), 10)), block + 4);
  m_encryption->encryptBlock(block);
  Report r(1, P::ReportId_EventDataEncrypted);
  r.insert(r.end(), block, block + 16);
  return r;
}

void VirtualTablet::inkLocked(uint16_t x, uint16_t y, uint16_t pressure, bool down) {
  // Ink is drawn only with inking on, the pen down and pressure at or above the off mark. Anything
  // else breaks the line.
  const bool inking = m_inkingMode == P::InkingMode_On && down && pressure >= m_inkThreshold.offPressureMark;
  if (!inking) {
    m_havePrevious = false;
    return;
  }
  // Scales to screen pixels: with tabletMaxX 10000 and a screen width of 800, x 5000 maps to
  // lround(399.5) = 400.
  const int sx = static_cast<int>(std::lround(static_cast<double>(x) * (m_model.capability.screenWidth - 1) / m_model.capability.tabletMaxX));
  const int sy = static_cast<int>(std::lround(static_cast<double>(y) * (m_model.capability.screenHeight - 1) / m_model.capability.tabletMaxY));
  const bool inArea = sx >= m_displayArea.upperLeftXpixel && sx <= m_displayArea.lowerRightXpixel &&
                      sy >= m_displayArea.upperLeftYpixel && sy <= m_displayArea.lowerRightYpixel;
  // A segment needs two consecutive points inside the display area. The previous point is updated
  // even when no line is drawn.
  if (inArea && m_havePrevious) {
    // Monochrome models always draw black.
    const uint32_t colour = m_model.colour ? m_penColor24 : 0x000000;
    m_screen.drawLine(m_previousX, m_previousY, sx, sy, m_penThickness, colour);
  }
  m_havePrevious = inArea;
  m_previousX = sx;
  m_previousY = sy;
}

void VirtualTablet::writeStrokes() {
  // The period is in microseconds: 200 reports per second give 5000.
  const auto period = std::chrono::microseconds(1000000 / std::max(1u, m_options.reportsPerSecond));
  auto next = Clock::now();
  auto send = [&](const PenPoint& point, bool down, bool inProximity) -> bool {
    Report report;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // The wait paces reports and watches for a stop together; it returns true only when m_stop
      // is set. A system reset also ends playback.
      if (m_cv.wait_until(lock, next, [this] { return m_stop; }))
        return false;
      if (m_statusCode == P::StatusCode_SystemReset)
        return false;
      // Point coordinates and pressure are fractions scaled to the tablet's maxima. A lifted pen
      // sends pressure 0.
      const auto x = static_cast<uint16_t>(std::lround(point.x * m_model.capability.tabletMaxX));
      const auto y = static_cast<uint16_t>(std::lround(point.y * m_model.capability.tabletMaxY));
      const auto pressure = static_cast<uint16_t>(down ? std::lround(point.pressure * m_model.capability.tabletMaxPressure) : 0);
      report = penReportLocked(x, y, pressure, down, inProximity);
      inkLocked(x, y, pressure, down);
      ++m_reportsSent;
    }
    // The deadline advances from the previous one, not from now, so a late report does not shift
    // the ones after it.
    next += period;
    if (!report.empty())
      emit(report);
    return true;
  };

  for (const auto& stroke : m_options.strokes.strokes) {
    if (stroke.empty())
      continue;
    // Approach hovering, write, lift.
    if (!send(stroke.front(), false, true))
      return;
    for (const auto& point : stroke)
      if (!send(point, point.pressure > 0, true))
        return;
    if (!send(stroke.back(), false, true))
      return;
  }
  if (!m_options.strokes.strokes.empty() && !m_options.strokes.strokes.back().empty())
    send(m_options.strokes.strokes.back().back(), false, false); // out of proximity
  std::lock_guard<std::mutex> lock(m_mutex);
  screenChangedLocked();
}

void VirtualTablet::penThread() {
  // A due signature time queues a Signature job only when nothing is queued. The thread then
  // sleeps until that time or until notified.
  Inkora::setThreadName("virtual pen");
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    if (m_signAt != Clock::time_point{} && Clock::now() >= m_signAt) {
      m_signAt = {};
      if (m_jobs.empty()) // a signature already under way serves as well
        m_jobs.push_back({Job::Signature, {}});
    }
    if (m_jobs.empty()) {
      if (m_signAt != Clock::time_point{})
        m_cv.wait_until(lock, m_signAt);
      else
        m_cv.wait(lock);
      continue;
    }
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_busy = true;
    // The lock is released while the job runs, so writeStrokes and emit can take the mutex. m_busy
    // shows that a job is running.
    lock.unlock();
    try {
      if (job.kind == Job::Signature) {
        writeStrokes();
      } else {
        // Event jobs are sent 100 ms after being taken. Event data is encrypted only while
        // encryptingLocked holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Report event = job.event;
        {
          std::lock_guard<std::mutex> counting(m_mutex);
          ++m_reportsSent;
          if (!event.empty() && event[0] == P::ReportId_EventData && encryptingLocked())
            event = encryptedEventLocked(event);
        }
        emit(event);
      }
    } catch (...) {
      // A failing transport must not end the pen: the report is lost.
    }
    lock.lock();
    m_busy = false;
    // Waiters on m_busy are woken once the job is done.
    m_cv.notify_all();
  }
}

} // namespace Inkora::Skrib::Virtual
