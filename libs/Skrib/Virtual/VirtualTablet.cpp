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

namespace {

uint32_t rgbFrom565(uint16_t v) {
  const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

void copyText(uint8_t* out, const std::string& text, size_t size) {
  for (size_t i = 0; i < size; ++i)
    out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

char hexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0x0F]; }

std::string hex4(uint16_t v) {
  return {hexDigit(v >> 12), hexDigit(v >> 8), hexDigit(v >> 4), hexDigit(v)};
}

} // namespace

VirtualTablet::VirtualTablet(const TabletModel& model) : VirtualTablet(model, Options()) {}

VirtualTablet::VirtualTablet(const TabletModel& model, Options options)
    : m_model(model), m_options(std::move(options)), m_encryption(std::make_unique<DeviceEncryption>(model.encryption)),
      m_screen(model.capability.screenWidth, model.capability.screenHeight) {
  resetSettings();
  m_penThread = std::thread(&VirtualTablet::penThread, this);
}

VirtualTablet::~VirtualTablet() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  m_penThread.join();
}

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

void VirtualTablet::emit(const Report& report) {
  std::lock_guard<std::mutex> lock(m_sinkMutex);
  if (m_sink)
    m_sink(report);
}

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

void VirtualTablet::refreshStatusLocked() {
  if (m_statusCode == P::StatusCode_SystemReset && Clock::now() >= m_resetUntil) {
    resetSettings();
    m_screen.fill(0xFFFFFF);
    screenChangedLocked();
  }
}

void VirtualTablet::screenChangedLocked() {
  if (!m_options.screenPng.empty())
    m_screen.savePng(m_options.screenPng);
}

bool VirtualTablet::answersLocked(std::chrono::milliseconds& delay) {
  refreshStatusLocked();
  if (m_fault == Fault::NoAnswer)
    return false;
  if (m_fault == Fault::Slow)
    delay = m_faultDelay;
  return true;
}

std::optional<Report> VirtualTablet::getFeature(uint8_t reportId) {
  std::chrono::milliseconds delay{0};
  Report r;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!answersLocked(delay))
      return std::nullopt;
    if (!m_model.implements(reportId) || reportId == P::ReportId_PenData) {
      m_lastResultCode = P::ErrorCode_WrongReportId;
      return std::nullopt;
    }
    r.assign(m_model.reportSizes[reportId], 0);
    r[0] = reportId;
    uint8_t* p = r.data();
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
    case P::ReportId_Uid2: copyText(p + 1, "VT" + hex4(m_model.productId) + "0001", 10); break;
    case P::ReportId_Eserial: copyText(p + 1, "VTAB-" + hex4(m_model.productId) + "-0001", 13); break;
    case P::ReportId_DefaultMode: p[1] = m_defaultMode; break;
    case P::ReportId_ReportRate: p[1] = m_reportRate; break;
    case P::ReportId_RenderingMode: p[1] = m_renderingMode; break;
    case P::ReportId_InkingMode: p[1] = m_inkingMode; break;
    case P::ReportId_BootScreen: p[1] = m_bootScreen; break;
    case P::ReportId_PenDataOptionMode: p[1] = m_penDataOptionMode; break;
    case P::ReportId_HostPublicKey: {
      const auto key = m_encryption->hostPublicKey();
      std::copy(key.begin(), key.end(), p + 1);
      break;
    }
    case P::ReportId_DevicePublicKey: {
      const auto key = m_encryption->devicePublicKey();
      std::copy(key.begin(), key.end(), p + 1);
      break;
    }
    case P::ReportId_DHprime: {
      const auto prime = m_encryption->dhPrime();
      std::copy(prime.begin(), prime.end(), p + 1);
      break;
    }
    case P::ReportId_DHbase: {
      const auto base = m_encryption->dhBase();
      std::copy(base.begin(), base.end(), p + 1);
      break;
    }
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
    case P::ReportId_RomImageHash: std::copy(m_romImageHash.begin(), m_romImageHash.end(), p); break;
    case P::ReportId_ReportSizeCollection:
      for (int i = 1; i < 256; ++i)
        putBE16(p + 2 * i, m_model.reportSizes[static_cast<size_t>(i)]);
      break;
    default:
      break; // implemented but without values of its own: zeros
    }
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
  auto onScreen = [this](const P::Rectangle& r) {
    return r.lowerRightXpixel >= r.upperLeftXpixel && r.lowerRightYpixel >= r.upperLeftYpixel &&
           r.lowerRightXpixel < m_model.capability.screenWidth && r.lowerRightYpixel < m_model.capability.screenHeight;
  };

  switch (id) {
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
    if (p[1] == 0 || p[1] > m_model.capability.maxReportRate)
      return P::ErrorCode_BadParameter;
    m_reportRate = p[1];
    return P::ErrorCode_None;
  case P::ReportId_RenderingMode:
    return setting(m_renderingMode, P::RenderingMode_WILL);
  case P::ReportId_InkingMode:
    m_havePrevious = false;
    return setting(m_inkingMode, P::InkingMode_On);
  case P::ReportId_BootScreen:
    return setting(m_bootScreen, P::BootScreenFlag_Enable);
  case P::ReportId_PenDataOptionMode:
    return setting(m_penDataOptionMode, P::PenDataOptionMode_TimeCountSequence);
  case P::ReportId_InkThreshold: {
    P::InkThreshold t{getLE16(p + 1), getLE16(p + 3)};
    if (t.onPressureMark > m_model.capability.tabletMaxPressure || t.offPressureMark > t.onPressureMark)
      return P::ErrorCode_BadParameter;
    m_inkThreshold = t;
    return P::ErrorCode_None;
  }
  case P::ReportId_HostPublicKey: {
    P::PublicKey key;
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
    if (m_options.signOnCapture && m_jobs.empty() && !m_busy)
      scheduleLocked({Job::Signature, {}});
    return P::ErrorCode_None;
  case P::ReportId_EndCapture:
    m_statusCode = P::StatusCode_Ready;
    m_encryption->reset(); // the session's keys are not needed any more
    return P::ErrorCode_None;
  case P::ReportId_ClearScreen:
    m_screen.fill(m_model.colour ? m_backgroundColor24 : 0xFFFFFF);
    screenChangedLocked();
    return P::ErrorCode_None;
  case P::ReportId_ClearScreenArea: {
    const P::Rectangle r = P::Rectangle::fromBytes(p + 3);
    if (!onScreen(r))
      return P::ErrorCode_BadParameter;
    m_screen.fillRect(r.upperLeftXpixel, r.upperLeftYpixel, r.lowerRightXpixel, r.lowerRightYpixel,
                      m_model.colour ? m_backgroundColor24 : 0xFFFFFF);
    screenChangedLocked();
    return P::ErrorCode_None;
  }
  case P::ReportId_StartImageData:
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
    const size_t blockLength = getLE16(p + 1);
    if (blockLength > length - 3 || blockLength > P::ImageDataBlock::maxLengthLarge)
      return P::ErrorCode_BadParameter;
    if (m_imageData.size() + blockLength > m_imageLimit)
      return P::ErrorCode_GraphicsImageTooLong;
    m_imageData.insert(m_imageData.end(), p + 3, p + 3 + blockLength);
    return P::ErrorCode_None;
  }
  case P::ReportId_EndImageData:
    if (p[1] > P::EndImageDataFlag_Abandon)
      return P::ErrorCode_BadParameter;
    return endImage(p[1] == P::EndImageDataFlag_Commit);
  case P::ReportId_HandwritingThicknessColor:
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
    m_romImageHash.assign(20, 0);
    m_romImageHash[0] = id;
    m_romImageHash[1] = p[1];
    m_romImageHash[2] = p[2];
    m_romImageHash[3] = 1; // no such image stored
    return P::ErrorCode_None;
  case P::ReportId_RomImageDelete:
  case P::ReportId_RomImageDisplay:
    return P::ErrorCode_None;
  default:
    return P::ErrorCode_None;
  }
}

uint8_t VirtualTablet::startImage(uint8_t encoding, const P::Rectangle& area, bool bulkAllowed) {
  const bool bulk = (encoding & P::EncodingMode_Bulk) != 0;
  const uint8_t base = encoding & static_cast<uint8_t>(~P::EncodingMode_Bulk);
  const bool colourEncoding = base == P::EncodingMode_16bit || base == P::EncodingMode_24bit;
  const bool known = base == P::EncodingMode_1bit || base == P::EncodingMode_1bit_Zlib || colourEncoding;
  if (!known || (bulk && (!bulkAllowed || !m_model.hasBulk || base == P::EncodingMode_1bit_Zlib)) ||
      (colourEncoding && !m_model.colour))
    return P::ErrorCode_GraphicsWrongEncodingType;
  if (area.lowerRightXpixel < area.upperLeftXpixel || area.lowerRightYpixel < area.upperLeftYpixel ||
      area.lowerRightXpixel >= m_model.capability.screenWidth || area.lowerRightYpixel >= m_model.capability.screenHeight)
    return P::ErrorCode_GraphicsWrongParameters;
  m_imageEncoding = encoding;
  m_imageArea = area;
  m_imageData.clear();
  const auto w = static_cast<uint16_t>(area.lowerRightXpixel - area.upperLeftXpixel + 1);
  const auto h = static_cast<uint16_t>(area.lowerRightYpixel - area.upperLeftYpixel + 1);
  // Compressed data may be a little larger than raw data in the worst case.
  const size_t raw = ScreenBuffer::rawImageSize(encoding, w, h);
  m_imageLimit = base == P::EncodingMode_1bit_Zlib ? raw + raw / 1000 + 64 : raw;
  m_statusCode = P::StatusCode_Image;
  return P::ErrorCode_None;
}

uint8_t VirtualTablet::endImage(bool commit) {
  m_statusCode = P::StatusCode_Ready;
  std::vector<uint8_t> data;
  data.swap(m_imageData);
  if (!commit)
    return P::ErrorCode_None;
  const auto w = static_cast<uint16_t>(m_imageArea.lowerRightXpixel - m_imageArea.upperLeftXpixel + 1);
  const auto h = static_cast<uint16_t>(m_imageArea.lowerRightYpixel - m_imageArea.upperLeftYpixel + 1);
  const uint8_t result =
      m_screen.drawImage(m_imageEncoding, m_imageArea.upperLeftXpixel, m_imageArea.upperLeftYpixel, w, h, data);
  if (result == P::ErrorCode_None) {
    m_currentImageArea = m_imageArea;
    screenChangedLocked();
  }
  return result;
}

uint8_t VirtualTablet::bulkWrite(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  refreshStatusLocked();
  uint8_t result = P::ErrorCode_None;
  if (!m_model.hasBulk)
    result = P::ErrorCode_WrongReportId;
  else if (m_statusCode != P::StatusCode_Image || !(m_imageEncoding & P::EncodingMode_Bulk))
    result = P::ErrorCode_WrongState;
  else if (m_imageData.size() + length > m_imageLimit)
    result = P::ErrorCode_GraphicsImageTooLong;
  else
    m_imageData.insert(m_imageData.end(), data, data + length);
  m_lastResultCode = static_cast<P::ErrorCode>(result);
  return result;
}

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
  m_timeCount = static_cast<uint16_t>(m_timeCount + 1000 / std::max(1u, m_options.reportsPerSecond));
  ++m_sequence;
  if (encryptingLocked()) {
    const uint16_t option = m_penDataOptionMode == P::PenDataOptionMode_TimeCount ? m_timeCount : m_sequence;
    return encryptedPenReportLocked(sample, option);
  }
  // A TLS tablet always sends time count and sequence number.
  switch (m_model.tls ? static_cast<uint8_t>(P::PenDataOptionMode_TimeCountSequence) : m_penDataOptionMode) {
  case P::PenDataOptionMode_TimeCount:
  case P::PenDataOptionMode_SequenceNumber: {
    r.assign(9, 0);
    r[0] = P::ReportId_PenDataOption;
    std::copy(sample, sample + 6, r.begin() + 1);
    putBE16(r.data() + 7, m_penDataOptionMode == P::PenDataOptionMode_TimeCount ? m_timeCount : m_sequence);
    break;
  }
  case P::PenDataOptionMode_TimeCountSequence:
    r.assign(11, 0);
    r[0] = P::ReportId_PenDataTimeCountSequence;
    std::copy(sample, sample + 6, r.begin() + 1);
    putBE16(r.data() + 7, m_timeCount);
    putBE16(r.data() + 9, m_sequence);
    break;
  default:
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
  if (!m_haveHeldSample) {
    std::copy(sample, sample + 6, m_heldSample.begin());
    m_heldOption = option;
    m_haveHeldSample = true;
    return r;
  }
  m_haveHeldSample = false;
  putBE32(block, m_sessionId);
  std::copy(m_heldSample.begin(), m_heldSample.end(), block + 4);
  std::copy(sample, sample + 6, block + 10);
  m_encryption->encryptBlock(block);
  const bool withOption = m_penDataOptionMode != P::PenDataOptionMode_None;
  r.assign(1, withOption ? P::ReportId_PenDataEncryptedOption : P::ReportId_PenDataEncrypted);
  r.insert(r.end(), block, block + 16);
  if (withOption) {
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
  std::copy(event.begin() + 1, event.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(event.size(), 10)), block + 4);
  m_encryption->encryptBlock(block);
  Report r(1, P::ReportId_EventDataEncrypted);
  r.insert(r.end(), block, block + 16);
  return r;
}

void VirtualTablet::inkLocked(uint16_t x, uint16_t y, uint16_t pressure, bool down) {
  const bool inking = m_inkingMode == P::InkingMode_On && down && pressure >= m_inkThreshold.offPressureMark;
  if (!inking) {
    m_havePrevious = false;
    return;
  }
  const int sx = static_cast<int>(std::lround(static_cast<double>(x) * (m_model.capability.screenWidth - 1) / m_model.capability.tabletMaxX));
  const int sy = static_cast<int>(std::lround(static_cast<double>(y) * (m_model.capability.screenHeight - 1) / m_model.capability.tabletMaxY));
  const bool inArea = sx >= m_displayArea.upperLeftXpixel && sx <= m_displayArea.lowerRightXpixel &&
                      sy >= m_displayArea.upperLeftYpixel && sy <= m_displayArea.lowerRightYpixel;
  if (inArea && m_havePrevious) {
    const uint32_t colour = m_model.colour ? m_penColor24 : 0x000000;
    m_screen.drawLine(m_previousX, m_previousY, sx, sy, m_penThickness, colour);
  }
  m_havePrevious = inArea;
  m_previousX = sx;
  m_previousY = sy;
}

void VirtualTablet::writeStrokes() {
  const auto period = std::chrono::microseconds(1000000 / std::max(1u, m_options.reportsPerSecond));
  auto next = Clock::now();
  auto send = [&](const PenPoint& point, bool down, bool inProximity) -> bool {
    Report report;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_cv.wait_until(lock, next, [this] { return m_stop; }))
        return false;
      if (m_statusCode == P::StatusCode_SystemReset)
        return false;
      const auto x = static_cast<uint16_t>(std::lround(point.x * m_model.capability.tabletMaxX));
      const auto y = static_cast<uint16_t>(std::lround(point.y * m_model.capability.tabletMaxY));
      const auto pressure = static_cast<uint16_t>(down ? std::lround(point.pressure * m_model.capability.tabletMaxPressure) : 0);
      report = penReportLocked(x, y, pressure, down, inProximity);
      inkLocked(x, y, pressure, down);
      ++m_reportsSent;
    }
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
    lock.unlock();
    try {
      if (job.kind == Job::Signature) {
        writeStrokes();
      } else {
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
    m_cv.notify_all();
  }
}

} // namespace Inkora::Skrib::Virtual
