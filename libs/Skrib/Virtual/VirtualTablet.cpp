/*
 * Holds the simulated tablet's settings, screen and job queue, all guarded by m_mutex, while input
 * reports leave through a sink behind its own mutex. The constructor restores the defaults and
 * starts penThread; the destructor sets m_stop, wakes every waiter on m_cv and joins the thread.
 * scheduleLocked queues jobs and wakes waiters. waitUntilIdle blocks until the queue is empty,
 * nothing is busy and no delayed signature is due. A requested reset completes lazily, at the
 * first status check after resetDelay.
 */
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include <Inkora/Skrib/ProtocolHelper.hpp>
#include <Inkora/Skrib/VendorId.hpp>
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

VirtualTablet::VirtualTablet(const TabletModel& model) : VirtualTablet(model, Options()) {}

VirtualTablet::VirtualTablet(const TabletModel& model, Options options)
    : m_model(model), m_options(std::move(options)), m_encryption(std::make_unique<DeviceEncryption>(model.encryption)),
      m_screen(model.capability.screenWidth, model.capability.screenHeight) {
  // Runs before the thread exists, so no lock is needed.
  resetSettings();
  m_penThread = std::thread(&VirtualTablet::penThread, this);
}

VirtualTablet::~VirtualTablet() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock so a waiter cannot miss it between testing its predicate and going to
    // sleep.
    m_stop = true;
  }
  m_cv.notify_all();
  m_penThread.join();
}

// Restores power-on defaults; refreshStatusLocked also calls it when a reset finishes. It leaves
// the screen, m_connected and m_signedAfterConnect untouched.
void VirtualTablet::resetSettings() {
  m_statusCode = P::StatusCode_Ready;
  m_lastResultCode = P::ErrorCode_None;
  m_uid = 0x0000C1A0u | m_model.productId;
  m_defaultMode = m_model.serial ? P::DefaultMode_Serial : P::DefaultMode_HID;
  m_reportRate = m_model.capability.maxReportRate;
  m_renderingMode = P::RenderingMode_Legacy;
  m_inkingMode = P::InkingMode_Off;
  m_inkThreshold = {21, 17};
  m_penColor = 0x001F;        // blue ink
  m_penColor24 = 0x0000FF;
  m_penThickness = 1;
  m_backgroundColor = 0xFFFF;
  m_backgroundColor24 = 0xFFFFFF;
  // Covers the whole screen, e.g. (0,0)-(799,479) on an 800 by 480 model.
  m_displayArea = P::Rectangle(0, 0, static_cast<uint16_t>(m_model.capability.screenWidth - 1),
                               static_cast<uint16_t>(m_model.capability.screenHeight - 1));
  m_brightness = 3;
  m_contrast = 0;
  m_bootScreen = P::BootScreenFlag_Disable;
  m_penDataOptionMode = P::PenDataOptionMode_None;
  m_operationMode = P::OperationMode::initializeNormal();
  m_encryption->reset();
  m_haveHeldSample = false;
  m_sessionId = 0;
  m_currentImageArea = m_displayArea;
  m_romImageHash.assign(20, 0);
  m_romImageHash[0] = P::ReportId_RomImageHash;
  m_imageData.clear();
}

void VirtualTablet::setReportSink(ReportSink sink) {
  std::lock_guard<std::mutex> lock(m_sinkMutex);
  m_sink = std::move(sink);
}

// The sink is called while m_sinkMutex is held, so once setReportSink(nullptr) returns, no call to
// the old sink is still running.
void VirtualTablet::emit(const Report& report) {
  std::lock_guard<std::mutex> lock(m_sinkMutex);
  if (m_sink)
    m_sink(report);
}

// Only the first call does anything. With signAfterConnect, one signature is scheduled for
// signDelay later. This happens at most once per tablet, because neither this method nor
// resetSettings clears m_signedAfterConnect.
void VirtualTablet::hostConnected() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_connected)
    return;
  m_connected = true;
  if (m_options.signAfterConnect && !m_signedAfterConnect) {
    m_signedAfterConnect = true;
    m_signAt = Clock::now() + m_options.signDelay;
    m_cv.notify_all();
  }
}

void VirtualTablet::sign() {
  std::lock_guard<std::mutex> lock(m_mutex);
  scheduleLocked({Job::Signature, {}});
}

void VirtualTablet::scheduleLocked(Job job) {
  m_jobs.push_back(std::move(job));
  m_cv.notify_all();
}

void VirtualTablet::waitUntilIdle() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Also returns once m_stop is set, so waiters do not hang during destruction.
  m_cv.wait(lock, [this] { return m_stop || (m_jobs.empty() && !m_busy && m_signAt == Clock::time_point{}); });
}

void VirtualTablet::setFault(Fault fault, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fault = fault;
  m_faultDelay = delay;
}

VirtualTablet::Fault VirtualTablet::fault() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fault;
}

std::chrono::milliseconds VirtualTablet::faultDelay() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_faultDelay;
}

// Refreshes first, so a reset whose delay has passed already reads as finished.
P::Status VirtualTablet::status() {
  std::lock_guard<std::mutex> lock(m_mutex);
  refreshStatusLocked();
  P::Status s;
  s.statusCode = m_statusCode;
  s.lastResultCode = m_lastResultCode;
  return s;
}

ScreenBuffer VirtualTablet::screen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_screen;
}

bool VirtualTablet::saveScreen(const std::string& path) const { return screen().savePng(path); }

uint64_t VirtualTablet::reportsSent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_reportsSent;
}

// Once a reset's delay is over, restores the defaults (whose status is Ready) and turns the screen
// white.
void VirtualTablet::refreshStatusLocked() {
  if (m_statusCode == P::StatusCode_SystemReset && Clock::now() >= m_resetUntil) {
    resetSettings();
    m_screen.fill(0xFFFFFF);
    screenChangedLocked();
  }
}

// With the screenPng option set, every screen change rewrites that file.
void VirtualTablet::screenChangedLocked() {
  if (!m_options.screenPng.empty())
    m_screen.savePng(m_options.screenPng);
}

// Returns false under the NoAnswer fault. Under Slow, delay receives the configured pause, which
// callers sleep through after unlocking.
bool VirtualTablet::answersLocked(std::chrono::milliseconds& delay) {
  refreshStatusLocked();
  if (m_fault == Fault::NoAnswer)
    return false;
  if (m_fault == Fault::Slow)
    delay = m_faultDelay;
  return true;
}

} // namespace Inkora::Skrib::Virtual
