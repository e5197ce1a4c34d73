/*
 * Presents a tablet device as one object whose calls are serialized by a recursive mutex and whose
 * cached status, session id and report lengths shape each request. The device operations go
 * through operate, which checks that the report is supported, optionally uses Preparation to bring
 * the device into an accepting state, runs the Protocol call, refreshes and checks the status, and
 * then lets Preparation restart a capture it ended. attach, detach and reset clear the cached
 * state and reset both encryption handlers. Calls that need the device throw std::logic_error
 * while no interface is attached.
 */
#include <Inkora/Skrib/Tablet.hpp>

#include <Inkora/Skrib/ProtocolHelper.hpp>

#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace Inkora::Skrib {

using namespace ProtocolHelper;
using std::chrono::milliseconds;

/// Brings the tablet into a state that accepts one report, and restarts an
/// ended capture once the operation has succeeded: only a capture that this
/// Tablet started (one left running by an earlier program just ends).
class Tablet::Preparation {
public:
  // The cached m_status decides; when it already permits the report nothing is done and finish has
  // nothing to restart.
  Preparation(Tablet& tablet, uint8_t reportId, OpDirection direction, bool dhPrimeVariant) : m_tablet(tablet) {
    if (statusCanSend(tablet.m_status.statusCode, reportId, direction))
      return;
    Protocol protocol = tablet.protocol();
    if (tablet.m_status.statusCode == Protocol::StatusCode_Capture) {
      // The session and the started flag are read before ending the capture, because endCapture
      // zeroes both.
      m_restartSession = tablet.m_sessionId;
      m_restart = tablet.m_captureStarted;
      // The DH prime variant skips endCapture's reset of m_sessionId and m_captureStarted.
      if (dhPrimeVariant)
        tablet.endCaptureSequence(); // keeps the stored identifier
      else
        tablet.endCapture();
    } else if (tablet.m_status.statusCode == Protocol::StatusCode_Image) {
      // A pending image upload is abandoned; the DH prime variant then refreshes m_status through
      // check, which throws if the device reports an error.
      protocol.setEndImageData(Protocol::EndImageDataFlag_Abandon);
      if (dhPrimeVariant)
        tablet.check();
    }
    // Whichever state was left, the constructor then polls until the device accepts the report,
    // retrying m_retries times with m_sleepBetweenRetries between polls, and caches the resulting
    // status.
    tablet.m_status =
        waitForStatusToSend(protocol, reportId, direction, tablet.m_retries, tablet.m_sleepBetweenRetries);
  }

  void finish() {
    // The flag is cleared first so a second call cannot restart the capture again.
    if (m_restart) {
      m_restart = false;
      m_tablet.startCapture(m_restartSession);
    }
  }

private:
  Tablet& m_tablet;
  // Set only when the capture was ended here and m_captureStarted was true.
  bool m_restart = false;
  uint32_t m_restartSession = 0;
};

// Leaves the Tablet empty; device calls throw until attach supplies an interface.
Tablet::Tablet(std::shared_ptr<EncryptionHandler> encryptionHandler,
               std::shared_ptr<EncryptionHandler2> encryptionHandler2)
    : m_encryptionHandler(std::move(encryptionHandler)), m_encryptionHandler2(std::move(encryptionHandler2)) {}

Tablet::Tablet(std::unique_ptr<Interface>&& intf, std::shared_ptr<EncryptionHandler> encryptionHandler,
               std::shared_ptr<EncryptionHandler2> encryptionHandler2)
    : Tablet(std::move(encryptionHandler), std::move(encryptionHandler2)) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  m_interface = std::move(intf);
  // initialise reads the status only from a connected interface; a capture already running is
  // ended through endCapture, which zeroes the session so nothing restarts it.
  initialise();
  if (m_interface && m_status.statusCode == Protocol::StatusCode_Capture)
    endCapture();
}

Tablet::~Tablet() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // Exceptions from the handler resets are swallowed so the destructor does not throw.
  try {
    clearState();
  } catch (...) {
  }
}

Protocol Tablet::protocol() {
  if (!m_interface)
    throw std::logic_error("interface object has not been set");
  // Each call builds a new Protocol over the current interface and throws std::logic_error when
  // none is attached.
  return Protocol(*m_interface);
}

// Only local state and the encryption handlers are reset; nothing is sent to the device and
// m_status keeps its last value.
void Tablet::clearState() {
  m_sessionId = 0;
  m_captureStarted = false;
  m_reportCountLengthsValid = false;
  m_reportCountLengths.fill(0);
  if (m_encryptionHandler)
    m_encryptionHandler->reset();
  if (m_encryptionHandler2)
    m_encryptionHandler2->reset();
  m_rsaModulusLength = 0;
  m_encryptionType = Encryption_Unknown;
}

void Tablet::initialise() {
  m_encryptionType = Encryption_Unknown;
  if (m_interface && m_interface->isConnected()) {
    // Report lengths and status are read only from a connected interface; otherwise both keep
    // their previous values.
    m_reportCountLengthsValid = m_interface->getReportCountLengths(m_reportCountLengths);
    m_status = protocol().getStatus();
  }
}

void Tablet::check() {
  m_status = protocol().getStatus();
  // The device operations end here, so any result code other than ErrorCode_None becomes
  // std::runtime_error after the status has already been cached.
  if (m_status.lastResultCode != Protocol::ErrorCode_None)
    throw std::runtime_error("API failed");
}

void Tablet::supported(uint8_t reportId) {
  if (!isSupported(reportId))
    throw not_supported_error();
}

// Unlike Preparation this only polls for a state that accepts setting the report; it neither ends
// a capture nor abandons an image.
void Tablet::waitForWriting(uint8_t reportId) {
  Protocol p = protocol();
  m_status = waitForStatusToSend(p, reportId, OpDirection_Set, m_retries, m_sleepBetweenRetries);
}

template <class F>
auto Tablet::operate(uint8_t reportId, bool checkSupported, Prepare prepare, F&& operation) {
  // The lock is held through preparation, operation, check and capture restart; being recursive,
  // it lets public methods such as endCapture lock again from within.
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (checkSupported)
    supported(reportId);
  // Called for its throw: without an interface the call fails before any preparation touches the
  // device.
  protocol(); // requires an interface
  std::optional<Preparation> preparation;
  switch (prepare) {
  case Prepare::ForReading: preparation.emplace(*this, reportId, OpDirection_Get, false); break;
  case Prepare::ForWriting: preparation.emplace(*this, reportId, OpDirection_Set, false); break;
  case Prepare::ForWritingDHprime: preparation.emplace(*this, reportId, OpDirection_Set, true); break;
  case Prepare::WaitForWriting: waitForWriting(reportId); break;
  case Prepare::None: break;
  }
  Protocol p = protocol();
  // The two branches differ only in passing a result back; in both, a throw from the operation or
  // from check skips finish, so an ended capture stays ended.
  if constexpr (std::is_void_v<decltype(operation(p))>) {
    operation(p);
    check();
    if (preparation)
      preparation->finish();
  } else {
    auto result = operation(p);
    check();
    if (preparation)
      preparation->finish();
    return result;
  }
}

// ---- life cycle and plumbing ----

void Tablet::attach(std::unique_ptr<Interface>&& intf) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // The old device's state and handler keys are cleared before initialise reads the new interface.
  clearState();
  m_interface = std::move(intf);
  initialise();
}

std::unique_ptr<Interface> Tablet::detach() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  clearState();
  // The Tablet is empty afterwards; m_status keeps the last value read.
  return std::move(m_interface);
}

bool Tablet::empty() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return !m_interface;
}

bool Tablet::isConnected() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return m_interface && m_interface->isConnected();
}

void Tablet::disconnect() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // These forwarders lock, then reach the interface through Protocol, so they throw
  // std::logic_error while no interface is attached.
  protocol()->disconnect();
}

bool Tablet::supportsWrite() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return protocol()->supportsWrite();
}

uint16_t Tablet::getProductId() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return protocol()->getProductId();
}

bool Tablet::getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return protocol()->getReportCountLengths(reportCountLengths);
}

void Tablet::queueSetPredicateAll(bool predicate) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  protocol()->queueSetPredicateAll(predicate);
}

void Tablet::queueNotifyAll() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  protocol()->queueNotifyAll();
}

InterfaceQueue Tablet::interfaceQueue() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return protocol()->interfaceQueue();
}

bool Tablet::isSupported(uint8_t reportId) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // Without valid report lengths every report is treated as supported; otherwise a zero length
  // marks it unsupported. No interface is needed.
  return !m_reportCountLengthsValid || m_reportCountLengths[reportId] != 0;
}

Protocol::Status Tablet::getStatus() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  m_status = protocol().getStatus();
  return m_status;
}

void Tablet::reset() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  Protocol p = protocol();
  clearState();
  // State is cleared before the reset is sent, and the status is read back after a 1100 ms pause.
  p.setReset(Protocol::ResetFlag_Software);
  std::this_thread::sleep_for(milliseconds(1100));
  check();
}

void Tablet::setRetries(int retries, milliseconds sleepBetweenRetries) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  m_retries = retries;
  m_sleepBetweenRetries = sleepBetweenRetries;
}

void Tablet::endCapture() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // Acts only when the cached status is Capture; zeroing the session and the started flag means no
  // later Preparation restarts this capture.
  if (m_status.statusCode == Protocol::StatusCode_Capture) {
    m_sessionId = 0;
    m_captureStarted = false;
    endCaptureSequence();
  }
}

void Tablet::endCaptureSequence() {
  Protocol p = protocol();
  // The raw EndCapture report is sent with pauses of 80 ms before and 20 ms after; no lock is
  // taken here, so callers hold m_apiMutex.
  std::this_thread::sleep_for(milliseconds(80));
  const uint8_t endCapture[2] = {Protocol::ReportId_EndCapture, 0};
  p->set(endCapture, sizeof endCapture);
  std::this_thread::sleep_for(milliseconds(20));
  check();
  // If the refreshed status is not yet Ready, polling continues and the status it ends on is
  // cached.
  if (m_status.statusCode != Protocol::StatusCode_Ready)
    m_status = waitForStatus(p, m_retries, m_sleepBetweenRetries);
}

// ---- device operations ----

using P = Protocol;
using R = Protocol::ReportId;

Protocol::Information Tablet::getInformation() {
  // Each device call passes its report id, whether isSupported must allow it, and how the device
  // state is prepared; the lambda makes the single Protocol call.
  return operate(P::ReportId_Information, false, Prepare::None, [](Protocol& p) { return p.getInformation(); });
}
Protocol::HidInformation Tablet::getHidInformation() {
  return operate(P::ReportId_HidInformation, true, Prepare::None, [](Protocol& p) { return p.getHidInformation(); });
}
Protocol::Capability Tablet::getCapability() {
  return operate(P::ReportId_Capability, false, Prepare::None, [](Protocol& p) { return p.getCapability(); });
}
uint32_t Tablet::getUid() {
  return operate(P::ReportId_Uid, false, Prepare::None, [](Protocol& p) { return p.getUid(); });
}
void Tablet::setUid(uint32_t uid) {
  operate(P::ReportId_Uid, false, Prepare::ForWriting, [&](Protocol& p) { p.setUid(uid); });
}
Protocol::Uid2 Tablet::getUid2() {
  return operate(P::ReportId_Uid2, true, Prepare::None, [](Protocol& p) { return p.getUid2(); });
}
Protocol::Eserial Tablet::getEserial() {
  return operate(P::ReportId_Eserial, true, Prepare::None, [](Protocol& p) { return p.getEserial(); });
}
uint8_t Tablet::getDefaultMode() {
  return operate(P::ReportId_DefaultMode, true, Prepare::None, [](Protocol& p) { return p.getDefaultMode(); });
}
void Tablet::setDefaultMode(Protocol::DefaultMode mode) {
  operate(P::ReportId_DefaultMode, true, Prepare::ForWriting, [&](Protocol& p) { p.setDefaultMode(mode); });
}
uint8_t Tablet::getReportRate() {
  return operate(P::ReportId_ReportRate, true, Prepare::None, [](Protocol& p) { return p.getReportRate(); });
}
void Tablet::setReportRate(uint8_t rate) {
  operate(P::ReportId_ReportRate, true, Prepare::ForWriting, [&](Protocol& p) { p.setReportRate(rate); });
}
uint8_t Tablet::getRenderingMode() {
  // ForReading prepares for the get direction, so a state whose table mask lacks it is left before
  // reading.
  return operate(P::ReportId_RenderingMode, true, Prepare::ForReading, [](Protocol& p) { return p.getRenderingMode(); });
}
void Tablet::setRenderingMode(Protocol::RenderingMode mode) {
  operate(P::ReportId_RenderingMode, true, Prepare::ForWriting, [&](Protocol& p) { p.setRenderingMode(mode); });
}
Protocol::PublicKey Tablet::getHostPublicKey() {
  return operate(P::ReportId_HostPublicKey, false, Prepare::None, [](Protocol& p) { return p.getHostPublicKey(); });
}
Protocol::PublicKey Tablet::getDevicePublicKey() {
  return operate(P::ReportId_DevicePublicKey, false, Prepare::None, [](Protocol& p) { return p.getDevicePublicKey(); });
}
Protocol::DHprime Tablet::getDHprime() {
  return operate(P::ReportId_DHprime, false, Prepare::None, [](Protocol& p) { return p.getDHprime(); });
}
void Tablet::setDHprime(const Protocol::DHprime& prime) {
  // The only user of the DH prime variant: a capture ends without losing its session, and an
  // abandoned upload is followed by a status check.
  operate(P::ReportId_DHprime, false, Prepare::ForWritingDHprime, [&](Protocol& p) { p.setDHprime(prime); });
}
Protocol::DHbase Tablet::getDHbase() {
  return operate(P::ReportId_DHbase, false, Prepare::None, [](Protocol& p) { return p.getDHbase(); });
}
void Tablet::setDHbase(const Protocol::DHbase& base) {
  operate(P::ReportId_DHbase, true, Prepare::ForWriting, [&](Protocol& p) { p.setDHbase(base); });
}
void Tablet::setClearScreen() {
  operate(P::ReportId_ClearScreen, false, Prepare::ForWriting, [](Protocol& p) { p.setClearScreen(); });
}
uint8_t Tablet::getInkingMode() {
  return operate(P::ReportId_InkingMode, false, Prepare::None, [](Protocol& p) { return p.getInkingMode(); });
}
void Tablet::setInkingMode(Protocol::InkingMode mode) {
  // Prepare::None sends without consulting the status table, unlike the ForWriting setters.
  operate(P::ReportId_InkingMode, false, Prepare::None, [&](Protocol& p) { p.setInkingMode(mode); });
}
Protocol::InkThreshold Tablet::getInkThreshold() {
  return operate(P::ReportId_InkThreshold, false, Prepare::None, [](Protocol& p) { return p.getInkThreshold(); });
}
void Tablet::setInkThreshold(const Protocol::InkThreshold& threshold) {
  operate(P::ReportId_InkThreshold, false, Prepare::ForWriting, [&](Protocol& p) { p.setInkThreshold(threshold); });
}
void Tablet::setClearScreenArea(const Protocol::Rectangle& area) {
  operate(P::ReportId_ClearScreenArea, false, Prepare::ForWriting, [&](Protocol& p) { p.setClearScreenArea(area); });
}
void Tablet::endImageData(Protocol::EndImageDataFlag flag) {
  // Sent without preparation and without the support check.
  operate(P::ReportId_EndImageData, false, Prepare::None, [&](Protocol& p) { p.setEndImageData(flag); });
}
Protocol::HandwritingThicknessColor Tablet::getHandwritingThicknessColor() {
  return operate(P::ReportId_HandwritingThicknessColor, true, Prepare::None,
                 [](Protocol& p) { return p.getHandwritingThicknessColor(); });
}
void Tablet::setHandwritingThicknessColor(const Protocol::HandwritingThicknessColor& value) {
  operate(P::ReportId_HandwritingThicknessColor, true, Prepare::None,
          [&](Protocol& p) { p.setHandwritingThicknessColor(value); });
}
uint16_t Tablet::getBackgroundColor() {
  return operate(P::ReportId_BackgroundColor, true, Prepare::None, [](Protocol& p) { return p.getBackgroundColor(); });
}
void Tablet::setBackgroundColor(uint16_t color) {
  operate(P::ReportId_BackgroundColor, true, Prepare::None, [&](Protocol& p) { p.setBackgroundColor(color); });
}
Protocol::Rectangle Tablet::getHandwritingDisplayArea() {
  return operate(P::ReportId_HandwritingDisplayArea, true, Prepare::None,
                 [](Protocol& p) { return p.getHandwritingDisplayArea(); });
}
void Tablet::setHandwritingDisplayArea(const Protocol::Rectangle& area) {
  operate(P::ReportId_HandwritingDisplayArea, true, Prepare::None,
          [&](Protocol& p) { p.setHandwritingDisplayArea(area); });
}
uint16_t Tablet::getBacklightBrightness() {
  return operate(P::ReportId_BacklightBrightness, true, Prepare::None,
                 [](Protocol& p) { return p.getBacklightBrightness(); });
}
void Tablet::setBacklightBrightness(uint16_t brightness) {
  // WaitForWriting only polls; it never ends a capture or abandons an image first.
  operate(P::ReportId_BacklightBrightness, true, Prepare::WaitForWriting,
          [&](Protocol& p) { p.setBacklightBrightness(brightness); });
}
uint16_t Tablet::getScreenContrast() {
  return operate(P::ReportId_ScreenContrast, true, Prepare::None, [](Protocol& p) { return p.getScreenContrast(); });
}
void Tablet::setScreenContrast(uint16_t contrast) {
  operate(P::ReportId_ScreenContrast, true, Prepare::WaitForWriting, [&](Protocol& p) { p.setScreenContrast(contrast); });
}
Protocol::HandwritingThicknessColor24 Tablet::getHandwritingThicknessColor24() {
  return operate(P::ReportId_HandwritingThicknessColor24, true, Prepare::None,
                 [](Protocol& p) { return p.getHandwritingThicknessColor24(); });
}
void Tablet::setHandwritingThicknessColor24(const Protocol::HandwritingThicknessColor24& value) {
  operate(P::ReportId_HandwritingThicknessColor24, true, Prepare::None,
          [&](Protocol& p) { p.setHandwritingThicknessColor24(value); });
}
uint32_t Tablet::getBackgroundColor24() {
  return operate(P::ReportId_BackgroundColor24, true, Prepare::None,
                 [](Protocol& p) { return p.getBackgroundColor24(); });
}
void Tablet::setBackgroundColor24(uint32_t color) {
  operate(P::ReportId_BackgroundColor24, true, Prepare::None, [&](Protocol& p) { p.setBackgroundColor24(color); });
}
uint8_t Tablet::getPenDataOptionMode() {
  return operate(P::ReportId_PenDataOptionMode, true, Prepare::None,
                 [](Protocol& p) { return p.getPenDataOptionMode(); });
}
void Tablet::setPenDataOptionMode(Protocol::PenDataOptionMode mode) {
  operate(P::ReportId_PenDataOptionMode, true, Prepare::None, [&](Protocol& p) { p.setPenDataOptionMode(mode); });
}
Protocol::EncryptionCommand Tablet::getEncryptionCommand(Protocol::EncryptionCommandNumber number) {
  // A read, yet it waits for a state that accepts setting the encryption command report.
  return operate(P::ReportId_EncryptionCommand, true, Prepare::WaitForWriting,
                 [&](Protocol& p) { return p.getEncryptionCommand(number); });
}
Protocol::EncryptionStatus Tablet::getEncryptionStatus() {
  return operate(P::ReportId_EncryptionStatus, true, Prepare::None,
                 [](Protocol& p) { return p.getEncryptionStatus(); });
}
Protocol::OperationMode Tablet::getOperationMode() {
  return operate(P::ReportId_OperationMode, true, Prepare::ForReading, [](Protocol& p) { return p.getOperationMode(); });
}
void Tablet::setOperationMode(const Protocol::OperationMode& mode) {
  operate(P::ReportId_OperationMode, true, Prepare::ForWriting, [&](Protocol& p) { p.setOperationMode(mode); });
}
Protocol::RomImageHash Tablet::getRomImageHash() {
  return operate(P::ReportId_RomImageHash, true, Prepare::ForReading, [](Protocol& p) { return p.getRomImageHash(); });
}
void Tablet::setRomImageHash(Protocol::OperationModeType mode, bool imageType, uint8_t imageNumber) {
  operate(P::ReportId_RomImageHash, true, Prepare::ForWriting,
          [&](Protocol& p) { p.setRomImageHash(mode, imageType, imageNumber); });
}
void Tablet::setRomImageDelete(Protocol::RomImageDeleteMode mode, bool imageType, uint8_t imageNumber) {
  operate(P::ReportId_RomImageDelete, true, Prepare::ForWriting,
          [&](Protocol& p) { p.setRomImageDelete(mode, imageType, imageNumber); });
}
Protocol::Rectangle Tablet::getCurrentImageArea() {
  return operate(P::ReportId_CurrentImageArea, true, Prepare::ForReading,
                 [](Protocol& p) { return p.getCurrentImageArea(); });
}
void Tablet::setRomImageDisplay(Protocol::OperationModeType mode, bool imageType, uint8_t imageNumber) {
  operate(P::ReportId_RomImageDisplay, true, Prepare::ForWriting,
          [&](Protocol& p) { p.setRomImageDisplay(mode, imageType, imageNumber); });
}

// ---- images ----

uint16_t Tablet::imageBlockSize() const {
  // Without valid lengths, or with a length of 3 or less, the fallback is maxLengthHID; a length
  // of 256 gives blocks of 253 bytes.
  const uint16_t length = m_reportCountLengthsValid ? m_reportCountLengths[P::ReportId_ImageDataBlock] : 0;
  return length > 3 ? static_cast<uint16_t>(length - 3) : P::ImageDataBlock::maxLengthHID;
}

void Tablet::writeImage(Protocol::EncodingMode encodingMode, const uint8_t* data, size_t length) {
  // Preparation checks only the start report; the whole helper call runs under the same lock with
  // imageBlockSize and the retry settings, and check runs once after it returns.
  operate(P::ReportId_StartImageData, false, Prepare::ForWriting, [&](Protocol& p) {
    ProtocolHelper::writeImage(p, encodingMode, imageBlockSize(), data, length, m_retries, m_sleepBetweenRetries);
  });
}

void Tablet::writeImageArea(Protocol::EncodingMode encodingMode, const Protocol::Rectangle& area, const uint8_t* data,
                            size_t length) {
  operate(P::ReportId_StartImageDataArea, false, Prepare::ForWriting, [&](Protocol& p) {
    ProtocolHelper::writeImageArea(p, encodingMode, area, imageBlockSize(), data, length, m_retries,
                                   m_sleepBetweenRetries);
  });
}

void Tablet::writeRomImage(const Protocol::RomStartImageData& romStartImageData, const uint8_t* data, size_t length) {
  // ROM images go through the support check, unlike the plain image writes.
  operate(P::ReportId_RomStartImageData, true, Prepare::ForWriting, [&](Protocol& p) {
    ProtocolHelper::writeRomImage(p, romStartImageData, imageBlockSize(), data, length, m_retries,
                                  m_sleepBetweenRetries);
  });
}

} // namespace Inkora::Skrib
