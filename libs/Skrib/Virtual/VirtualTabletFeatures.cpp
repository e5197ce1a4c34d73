// The virtual tablet: answering and applying feature reports.
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include <Inkora/Skrib/ProtocolHelper.hpp>
#include <Inkora/Skrib/VendorId.hpp>
#include <Inkora/Skrib/WireBytes.hpp>

#include "DeviceEncryption.hpp"

#include <algorithm>
#include <cstring>

namespace Inkora::Skrib::Virtual {

using P = Protocol;
using namespace WireBytes;
using Clock = std::chrono::steady_clock;

namespace {

// Widens an RGB565 value to 0xRRGGBB by repeating each channel's top bits into its low bits.
// Example: 0x001F gives b = 31, and (31 << 3) | (31 >> 2) = 255, so the result is 0x0000FF. 0xFFFF
// gives 0xFFFFFF.
uint32_t rgbFrom565(uint16_t v) {
  const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// Writes a fixed-width text field of exactly size bytes, cut or padded with spaces, with no
// terminator.
void copyText(uint8_t* out, const std::string& text, size_t size) {
  for (size_t i = 0; i < size; ++i)
    out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

char hexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0x0F]; }

// Four upper-case hex digits, most significant first; for example, 0x12AB gives "12AB".
std::string hex4(uint16_t v) {
  return {hexDigit(v >> 12), hexDigit(v >> 8), hexDigit(v >> 4), hexDigit(v)};
}

} // namespace

// Builds the report at the model's declared size, zero-filled with the id in byte 0, then fills in
// current values. Returns nullopt under the NoAnswer fault or for a report the model lacks; pen
// data is never readable as a feature. Any Slow delay is slept after the lock is released so other
// calls are not held up.
std::optional<Report> VirtualTablet::getFeature(uint8_t reportId) {
  std::chrono::milliseconds delay{0};
  Report r;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!answersLocked(delay))
      return std::nullopt;
    if (!m_model.implements(reportId) || reportId == P::ReportId_PenData) {
      // The failure is recorded so the host can read it back from the status report.
      m_lastResultCode = P::ErrorCode_WrongReportId;
      return std::nullopt;
    }
    r.assign(m_model.reportSizes[reportId], 0);
    r[0] = reportId;
    uint8_t* p = r.data();
    // Copies a fixed-size byte array to the bytes right after the id.
    const auto putBytes = [p](const auto& bytes) { std::copy(bytes.begin(), bytes.end(), p + 1); };
    switch (reportId) {
    case P::ReportId_Status:
      p[1] = m_statusCode;
      p[2] = m_lastResultCode;
      break;
    case P::ReportId_HidInformation:
      putBE16(p + 1, VendorId_Inkora);
      putBE16(p + 3, m_model.productId);
      putBE16(p + 5, m_model.bcdDevice);
      break;
    case P::ReportId_Information:
      copyText(p + 1, m_model.modelName, 9);
      p[10] = 1;
      p[11] = 5;
      break;
    case P::ReportId_Capability:
      m_model.capability.toBytes(p + 1);
      break;
    case P::ReportId_Uid: putBE32(p + 1, m_uid); break;
    // With product id 0x12AB this gives VT12AB0001, exactly 10 characters.
    case P::ReportId_Uid2: copyText(p + 1, "VT" + hex4(m_model.productId) + "0001", 10); break;
    case P::ReportId_Eserial: copyText(p + 1, "VTAB-" + hex4(m_model.productId) + "-0001", 13); break;
    case P::ReportId_DefaultMode: p[1] = m_defaultMode; break;
    case P::ReportId_ReportRate: p[1] = m_reportRate; break;
    case P::ReportId_RenderingMode: p[1] = m_renderingMode; break;
    case P::ReportId_InkingMode: p[1] = m_inkingMode; break;
    case P::ReportId_BootScreen: p[1] = m_bootScreen; break;
    case P::ReportId_PenDataOptionMode: p[1] = m_penDataOptionMode; break;
    case P::ReportId_HostPublicKey: putBytes(m_encryption->hostPublicKey()); break;
    case P::ReportId_DevicePublicKey: putBytes(m_encryption->devicePublicKey()); break;
    case P::ReportId_DHprime: putBytes(m_encryption->dhPrime()); break;
    case P::ReportId_DHbase: putBytes(m_encryption->dhBase()); break;
    // These two answers come whole from the encryption state, sized to the model's report length,
    // and replace r.
    case P::ReportId_EncryptionCommand: r = m_encryption->commandAnswer(r.size()); break;
    case P::ReportId_EncryptionStatus: r = m_encryption->statusReport(r.size()); break;
    case P::ReportId_InkThreshold:
      putLE16(p + 1, m_inkThreshold.onPressureMark);
      putLE16(p + 3, m_inkThreshold.offPressureMark);
      break;
    case P::ReportId_HandwritingThicknessColor:
      putLE16(p + 1, m_penColor);
      p[3] = m_penThickness;
      break;
    case P::ReportId_HandwritingThicknessColor24:
      putLE24(p + 1, m_penColor24);
      p[4] = m_penThickness;
      break;
    case P::ReportId_BackgroundColor: putLE16(p + 1, m_backgroundColor); break;
    case P::ReportId_BackgroundColor24: putLE24(p + 1, m_backgroundColor24); break;
    case P::ReportId_HandwritingDisplayArea: m_displayArea.toBytes(p + 1); break;
    case P::ReportId_CurrentImageArea: m_currentImageArea.toBytes(p + 1); break;
    case P::ReportId_BacklightBrightness: putLE16(p + 1, m_brightness); break;
    case P::ReportId_ScreenContrast: putLE16(p + 1, m_contrast); break;
    case P::ReportId_OperationMode:
      p[1] = m_operationMode.operationMode;
      std::copy(m_operationMode.data.begin(), m_operationMode.data.end(), p + 2);
      break;
    // The stored hash answer already starts with the id, so it is copied from byte 0.
    case P::ReportId_RomImageHash: std::copy(m_romImageHash.begin(), m_romImageHash.end(), p); break;
    case P::ReportId_ReportSizeCollection:
      // Entry i is written big-endian at bytes 2i and 2i+1; entry 0 is skipped because byte 0
      // holds the id.
      for (int i = 1; i < 256; ++i)
        putBE16(p + 2 * i, m_model.reportSizes[static_cast<size_t>(i)]);
      break;
    default:
      break; // implemented but without values of its own: zeros
    }
    // Test fault: the answer carries the next report id instead; id 255 wraps to 0.
    if (m_fault == Fault::WrongReport)
      r[0] = static_cast<uint8_t>(reportId + 1);
    // Reading a report is a command too: it leaves a clean result behind
    // (the status report itself shows the previous one).
    if (reportId != P::ReportId_Status)
      m_lastResultCode = P::ErrorCode_None;
  }
  if (delay.count() > 0)
    std::this_thread::sleep_for(delay);
  return r;
}

// Applies a set report and records its outcome as the last result code, errors included. Returns
// nullopt only when the tablet gives no answer; any other outcome, success or error code, is
// returned.
std::optional<uint8_t> VirtualTablet::setFeature(const uint8_t* data, size_t length) {
  std::chrono::milliseconds delay{0};
  uint8_t result;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!answersLocked(delay))
      return std::nullopt;
    result = applySet(data, length);
    m_lastResultCode = static_cast<P::ErrorCode>(result);
  }
  if (delay.count() > 0)
    std::this_thread::sleep_for(delay);
  return result;
}

bool VirtualTablet::inStatus(uint8_t statusCode) const { return m_statusCode == statusCode; }

// Checks run in order: empty report, id unknown to the model, report not allowed in the current
// status, then length. Called with m_mutex held. A report that statusCanSend cannot place at all
// throws logic_error and is answered as a wrong id. An image data block needs only its id and
// 16-bit length; every other report must reach its declared size, which the fixed-offset reads
// below rely on.
uint8_t VirtualTablet::applySet(const uint8_t* data, size_t length) {
  if (length == 0)
    return P::ErrorCode_BadParameter;
  const uint8_t id = data[0];
  if (!m_model.implements(id))
    return P::ErrorCode_WrongReportId;
  try {
    if (!ProtocolHelper::statusCanSend(m_statusCode, id, ProtocolHelper::OpDirection_Set))
      return P::ErrorCode_WrongState;
  } catch (const std::logic_error&) {
    return P::ErrorCode_WrongReportId; // a report that cannot be written
  }
  const size_t expected = m_model.reportSizes[id];
  if (id == P::ReportId_ImageDataBlock ? length < 3 : length < expected)
    return P::ErrorCode_BadParameter;
  const uint8_t* p = data;
  // A one-byte setting in byte 1, accepted up to `highest`.
  auto setting = [p](uint8_t& field, uint8_t highest) -> uint8_t {
    if (p[1] > highest)
      return P::ErrorCode_BadParameter;
    field = p[1];
    return P::ErrorCode_None;
  };
  // The rectangle must not be inverted and must lie inside the screen; on an 800-pixel-wide model
  // a right edge of 799 passes and 800 fails.
  auto onScreen = [this](const P::Rectangle& r) {
    return r.lowerRightXpixel >= r.upperLeftXpixel && r.lowerRightYpixel >= r.upperLeftYpixel &&
           r.lowerRightXpixel < m_model.capability.screenWidth && r.lowerRightYpixel < m_model.capability.screenHeight;
  };

  switch (id) {
  // Enters SystemReset and drops queued jobs. The settings come back only when refreshStatusLocked
  // finds that resetDelay has passed.
  case P::ReportId_Reset:
    if (p[1] > P::ResetFlag_Hardware)
      return P::ErrorCode_BadParameter;
    m_statusCode = P::StatusCode_SystemReset;
    m_resetUntil = Clock::now() + m_options.resetDelay;
    m_jobs.clear();
    return P::ErrorCode_None;
  case P::ReportId_Uid: m_uid = getBE32(p + 1); return P::ErrorCode_None;
  case P::ReportId_DefaultMode:
    if (p[1] != P::DefaultMode_HID && p[1] != P::DefaultMode_Serial)
      return P::ErrorCode_BadParameter;
    m_defaultMode = p[1];
    return P::ErrorCode_None;
  case P::ReportId_ReportRate:
    // The accepted range is 1 up to the model's maximum rate.
    if (p[1] == 0 || p[1] > m_model.capability.maxReportRate)
      return P::ErrorCode_BadParameter;
    m_reportRate = p[1];
    return P::ErrorCode_None;
  case P::ReportId_RenderingMode:
    return setting(m_renderingMode, P::RenderingMode_WILL);
  case P::ReportId_InkingMode:
    // Cleared before the value is checked, so even a rejected InkingMode set clears it.
    m_havePrevious = false;
    return setting(m_inkingMode, P::InkingMode_On);
  case P::ReportId_BootScreen:
    return setting(m_bootScreen, P::BootScreenFlag_Enable);
  case P::ReportId_PenDataOptionMode:
    return setting(m_penDataOptionMode, P::PenDataOptionMode_TimeCountSequence);
  case P::ReportId_InkThreshold: {
    P::InkThreshold t{getLE16(p + 1), getLE16(p + 3)};
    // The on mark may not exceed the model's maximum pressure, and the off mark may not exceed the
    // on mark; the default {21, 17} passes.
    if (t.onPressureMark > m_model.capability.tabletMaxPressure || t.offPressureMark > t.onPressureMark)
      return P::ErrorCode_BadParameter;
    m_inkThreshold = t;
    return P::ErrorCode_None;
  }
  case P::ReportId_HostPublicKey: {
    P::PublicKey key;
    // Only the first 16 bytes after the id are used.
    std::copy_n(p + 1, 16, key.begin());
    return m_encryption->setHostPublicKey(key);
  }
  case P::ReportId_DHprime: {
    P::DHprime prime;
    std::copy_n(p + 1, 16, prime.begin());
    m_encryption->setDHprime(prime);
    return P::ErrorCode_None;
  }
  case P::ReportId_DHbase:
    m_encryption->setDHbase({p[1], p[2]});
    return P::ErrorCode_None;
  case P::ReportId_EncryptionCommand: {
    bool announce = false;
    const uint8_t result = m_encryption->command(p, length, announce);
    if (announce) // the outcome of key generation comes as an input report
      scheduleLocked({Job::Event, m_encryption->statusReport(17)});
    return result;
  }
  case P::ReportId_StartCapture:
    m_sessionId = getBE32(p + 1);
    m_statusCode = P::StatusCode_Capture;
    m_havePrevious = false;
    m_haveHeldSample = false;
    // An automatic signature starts only when no job is queued or running, so repeated captures do
    // not pile up signatures.
    if (m_options.signOnCapture && m_jobs.empty() && !m_busy)
      scheduleLocked({Job::Signature, {}});
    return P::ErrorCode_None;
  case P::ReportId_EndCapture:
    m_statusCode = P::StatusCode_Ready;
    m_encryption->reset(); // the session's keys are not needed any more
    return P::ErrorCode_None;
  case P::ReportId_ClearScreen:
    // Monochrome models always clear to white; colour models use the 24-bit background colour.
    m_screen.fill(m_model.colour ? m_backgroundColor24 : 0xFFFFFF);
    screenChangedLocked();
    return P::ErrorCode_None;
  case P::ReportId_ClearScreenArea: {
    // The area rectangle starts at byte 3.
    const P::Rectangle r = P::Rectangle::fromBytes(p + 3);
    if (!onScreen(r))
      return P::ErrorCode_BadParameter;
    m_screen.fillRect(r.upperLeftXpixel, r.upperLeftYpixel, r.lowerRightXpixel, r.lowerRightYpixel,
                      m_model.colour ? m_backgroundColor24 : 0xFFFFFF);
    screenChangedLocked();
    return P::ErrorCode_None;
  }
  case P::ReportId_StartImageData:
    // Full-screen transfers pass a rectangle covering the whole screen.
    return startImage(p[1],
                      P::Rectangle(0, 0, static_cast<uint16_t>(m_model.capability.screenWidth - 1),
                                   static_cast<uint16_t>(m_model.capability.screenHeight - 1)),
                      true);
  case P::ReportId_StartImageDataArea:
    return startImage(p[1], P::Rectangle::fromBytes(p + 3), true);
  case P::ReportId_RomStartImageData:
    return startImage(p[1],
                      P::Rectangle(0, 0, static_cast<uint16_t>(m_model.capability.screenWidth - 1),
                                   static_cast<uint16_t>(m_model.capability.screenHeight - 1)),
                      true);
  case P::ReportId_ImageDataBlock: {
    if (m_imageEncoding & P::EncodingMode_Bulk)
      return P::ErrorCode_WrongState; // this transfer comes on the bulk interface
    // The block length must fit in the bytes received after the 3-byte header and stay under the
    // large-block maximum; with length 10, at most 7 bytes are taken. The image built so far may
    // not grow beyond m_imageLimit.
    const size_t blockLength = getLE16(p + 1);
    if (blockLength > length - 3 || blockLength > P::ImageDataBlock::maxLengthLarge)
      return P::ErrorCode_BadParameter;
    if (m_imageData.size() + blockLength > m_imageLimit)
      return P::ErrorCode_GraphicsImageTooLong;
    m_imageData.insert(m_imageData.end(), p + 3, p + 3 + blockLength);
    return P::ErrorCode_None;
  }
  case P::ReportId_EndImageData:
    // Flags above Abandon are rejected, and endImage is told to commit only for the Commit flag.
    if (p[1] > P::EndImageDataFlag_Abandon)
      return P::ErrorCode_BadParameter;
    return endImage(p[1] == P::EndImageDataFlag_Commit);
  case P::ReportId_HandwritingThicknessColor:
    // The 16-bit colour also updates its 24-bit equivalent so both colour reports agree; the
    // 24-bit set below does not touch the 16-bit value.
    m_penColor = getLE16(p + 1);
    m_penColor24 = rgbFrom565(m_penColor);
    m_penThickness = p[3];
    return P::ErrorCode_None;
  case P::ReportId_HandwritingThicknessColor24:
    m_penColor24 = getLE24(p + 1);
    m_penThickness = p[4];
    return P::ErrorCode_None;
  case P::ReportId_BackgroundColor:
    m_backgroundColor = getLE16(p + 1);
    m_backgroundColor24 = rgbFrom565(m_backgroundColor);
    return P::ErrorCode_None;
  case P::ReportId_BackgroundColor24: m_backgroundColor24 = getLE24(p + 1); return P::ErrorCode_None;
  case P::ReportId_HandwritingDisplayArea: {
    const P::Rectangle r = P::Rectangle::fromBytes(p + 1);
    if (!onScreen(r))
      return P::ErrorCode_BadParameter;
    m_displayArea = r;
    return P::ErrorCode_None;
  }
  case P::ReportId_BacklightBrightness:
    // Only brightness levels 0 to 3 are accepted; the contrast below is taken without a check.
    if (getLE16(p + 1) > 3)
      return P::ErrorCode_BadParameter;
    m_brightness = getLE16(p + 1);
    return P::ErrorCode_None;
  case P::ReportId_ScreenContrast: m_contrast = getLE16(p + 1); return P::ErrorCode_None;
  case P::ReportId_OperationMode: {
    if (p[1] > P::OperationModeType_MessageBox)
      return P::ErrorCode_BadParameter;
    m_operationMode.operationMode = p[1];
    std::copy_n(p + 2, m_operationMode.data.size(), m_operationMode.data.begin());
    // Scripted key presses of the interactive modes.
    Report event(10, 0);
    event[0] = P::ReportId_EventData;
    event[1] = p[1];
    switch (p[1]) {
    case P::OperationModeType_PinPad:
      event[2] = 1;                                        // enter
      event[3] = 0x12, event[4] = 0x34, event[5] = 0xFF;   // PIN 1 2 3 4, rest unused
      event[6] = event[7] = event[8] = event[9] = 0xFF;
      scheduleLocked({Job::Event, event});
      break;
    case P::OperationModeType_KeyPad:
      event[2] = m_operationMode.data[0]; // the screen shown
      event[3] = 2;                       // the key pressed
      scheduleLocked({Job::Event, event});
      break;
    case P::OperationModeType_Signature:
      // Queued before the OK event, so the job queue plays the signature first.
      scheduleLocked({Job::Signature, {}});
      event[2] = 1; // the OK key after signing
      scheduleLocked({Job::Event, event});
      break;
    default:
      break;
    }
    return P::ErrorCode_None;
  }
  case P::ReportId_RomImageHash:
    // Prepares the answer that a later RomImageHash get returns: the id, the two bytes from the
    // request, then byte 3.
    m_romImageHash.assign(20, 0);
    m_romImageHash[0] = id;
    m_romImageHash[1] = p[1];
    m_romImageHash[2] = p[2];
    m_romImageHash[3] = 1; // no such image stored
    return P::ErrorCode_None;
  // Accepted without any effect, as is every other implemented id that reaches the default case.
  case P::ReportId_RomImageDelete:
  case P::ReportId_RomImageDisplay:
    return P::ErrorCode_None;
  default:
    return P::ErrorCode_None;
  }
}

} // namespace Inkora::Skrib::Virtual
