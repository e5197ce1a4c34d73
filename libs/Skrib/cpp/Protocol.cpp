/*
 * Maps each typed get and set of Protocol onto one HID feature report exchanged through
 * m_interface. Every request starts as a zero-filled buffer of the report's catalogue length, with
 * the report ID in byte 0 and fields packed from byte 1. Bytes a setter does not touch are
 * therefore sent as 0, and a getter decodes fixed offsets of the same layout. Most multi-byte
 * fields are little-endian; Capability, HidInformation, Uid and the capture session ID are
 * big-endian.
 */
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/WireBytes.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Inkora::Skrib {

using namespace WireBytes;

namespace {

using Buffer = std::vector<uint8_t>;

// Sleep after starting or ending capture, before the call returns.
constexpr auto CapturePause = std::chrono::milliseconds(20);

// length must be at least 1, since byte 0 is always written.
Buffer request(uint8_t reportId, size_t length) {
  Buffer buffer(length, 0);
  buffer[0] = reportId;
  return buffer;
}

// A request of the report's catalogue length.
Buffer request(Protocol::ReportId reportId) { return request(reportId, Protocol::reportLength(reportId)); }

// The same buffer goes out as the request and comes back with the answer, so its size sets how
// many bytes are read.
Buffer read(Interface* intf, Protocol::ReportId reportId) {
  Buffer buffer = request(reportId);
  intf->get(buffer.data(), buffer.size());
  return buffer;
}

void write(Interface* intf, const Buffer& buffer) { intf->set(buffer.data(), buffer.size()); }

// One-value reports: the value in byte 1 of a 2-byte report.
uint8_t readByte(Interface* intf, Protocol::ReportId reportId) { return read(intf, reportId)[1]; }

void writeByte(Interface* intf, Protocol::ReportId reportId, uint8_t value) {
  Buffer buffer = request(reportId);
  buffer[1] = value;
  write(intf, buffer);
}

// Little-endian 16-bit value in bytes 1-2 of a 3-byte report.
uint16_t readLE16(Interface* intf, Protocol::ReportId reportId) { return getLE16(read(intf, reportId).data() + 1); }

void writeLE16(Interface* intf, Protocol::ReportId reportId, uint16_t value) {
  Buffer buffer = request(reportId);
  putLE16(buffer.data() + 1, value);
  write(intf, buffer);
}

// Copies bytes 1..N of the report, so the report must be at least N + 1 bytes long.
template <size_t N>
std::array<uint8_t, N> readArray(Interface* intf, Protocol::ReportId reportId) {
  Buffer buffer = read(intf, reportId);
  std::array<uint8_t, N> value{};
  std::copy_n(buffer.begin() + 1, N, value.begin());
  return value;
}

template <size_t N>
void writeArray(Interface* intf, Protocol::ReportId reportId, const std::array<uint8_t, N>& value) {
  Buffer buffer = request(reportId);
  std::copy(value.begin(), value.end(), buffer.begin() + 1);
  write(intf, buffer);
}

// Bit 7 carries imageType and bits 0-6 the masked number: type true with number 5 gives 0x85, and
// number 130 wraps to 2.
uint8_t imageReference(bool imageType, uint8_t imageNumber) {
  return static_cast<uint8_t>((imageType ? 0x80 : 0x00) | (imageNumber & 0x7F));
}

void pause() { std::this_thread::sleep_for(CapturePause); }

} // namespace

// Four little-endian 16-bit pixel coordinates in 8 bytes: upper-left x and y, then lower-right x
// and y.
Protocol::Rectangle Protocol::Rectangle::fromBytes(const uint8_t* p) {
  return Rectangle(getLE16(p), getLE16(p + 2), getLE16(p + 4), getLE16(p + 6));
}

// 14 bytes, big-endian unlike Rectangle: five 16-bit values at bytes 0-9, the report rate at 10,
// the resolution at 11-12 and the encoding flag at 13.
Protocol::Capability Protocol::Capability::fromBytes(const uint8_t* p) {
  Capability cap;
  cap.tabletMaxX = getBE16(p);
  cap.tabletMaxY = getBE16(p + 2);
  cap.tabletMaxPressure = getBE16(p + 4);
  cap.screenWidth = getBE16(p + 6);
  cap.screenHeight = getBE16(p + 8);
  cap.maxReportRate = p[10];
  cap.resolution = getBE16(p + 11);
  cap.encodingFlag = p[13];
  return cap;
}

// Writes the same 14-byte layout that fromBytes reads, so the two round-trip.
void Protocol::Capability::toBytes(uint8_t* p) const {
  putBE16(p, tabletMaxX);
  putBE16(p + 2, tabletMaxY);
  putBE16(p + 4, tabletMaxPressure);
  putBE16(p + 6, screenWidth);
  putBE16(p + 8, screenHeight);
  p[10] = maxReportRate;
  putBE16(p + 11, resolution);
  p[13] = encodingFlag;
}

void Protocol::Rectangle::toBytes(uint8_t* p) const {
  putLE16(p, upperLeftXpixel);
  putLE16(p + 2, upperLeftYpixel);
  putLE16(p + 4, lowerRightXpixel);
  putLE16(p + 6, lowerRightYpixel);
}

// ---- identity and status ----

Protocol::Status Protocol::getStatus() {
  // Status code at byte 1, last result at byte 2, and a little-endian status word at bytes 3-4.
  Buffer b = read(m_interface, ReportId_Status);
  Status status;
  status.statusCode = static_cast<StatusCode>(b[1]);
  status.lastResultCode = static_cast<ErrorCode>(b[2]);
  status.statusWord = getLE16(b.data() + 3);
  return status;
}

void Protocol::setReset(ResetFlag resetFlag) { writeByte(m_interface, ReportId_Reset, resetFlag); }

Protocol::HidInformation Protocol::getHidInformation() {
  Buffer b = read(m_interface, ReportId_HidInformation);
  HidInformation info;
  // Three big-endian 16-bit IDs at bytes 1-6.
  info.idVendor = getBE16(b.data() + 1);
  info.idProduct = getBE16(b.data() + 3);
  info.bcdDevice = getBE16(b.data() + 5);
  return info;
}

Protocol::Information Protocol::getInformation() {
  Buffer b = read(m_interface, ReportId_Information);
  Information info;
  // Nine name bytes are copied and a terminator is forced at index 9, so a name filling all nine
  // bytes still ends in '\0'.
  std::memcpy(info.modelNameNullTerminated, b.data() + 1, 9);
  info.modelNameNullTerminated[9] = '\0';
  info.firmwareMajorVersion = b[10];
  info.firmwareMinorVersion = b[11];
  info.secureIc = b[12];
  // Four secure IC version bytes at bytes 13-16.
  std::copy_n(b.begin() + 13, 4, info.secureIcVersion.begin());
  return info;
}

Protocol::Capability Protocol::getCapability() { return Capability::fromBytes(read(m_interface, ReportId_Capability).data() + 1); }

// Big-endian 32-bit value at bytes 1-4, the same layout setUid writes.
uint32_t Protocol::getUid() { return getBE32(read(m_interface, ReportId_Uid).data() + 1); }

void Protocol::setUid(uint32_t uid) {
  Buffer b = request(ReportId_Uid);
  putBE32(b.data() + 1, uid);
  write(m_interface, b);
}

Protocol::Uid2 Protocol::getUid2() {
  Buffer b = read(m_interface, ReportId_Uid2);
  Uid2 uid2;
  // Ten ID bytes plus a forced terminator, as in getInformation.
  std::memcpy(uid2.uid2NullTerminated, b.data() + 1, 10);
  uid2.uid2NullTerminated[10] = '\0';
  return uid2;
}

Protocol::Eserial Protocol::getEserial() {
  Buffer b = read(m_interface, ReportId_Eserial);
  Eserial eserial;
  // Thirteen bytes plus a forced terminator.
  std::memcpy(eserial.eSerialNullTerminated, b.data() + 1, 13);
  eserial.eSerialNullTerminated[13] = '\0';
  return eserial;
}

Protocol::ReportSizeCollection Protocol::getReportSizeCollection() {
  Buffer b = read(m_interface, ReportId_ReportSizeCollection);
  ReportSizeCollection sizes{};
  // Entry i is the big-endian value at bytes 2i and 2i+1, so byte 1 is never read: entry 1 comes
  // from bytes 2-3 and entry 2 from bytes 4-5. Entry 0 is always 0.
  for (size_t i = 1; i < sizes.size(); ++i)
    sizes[i] = getBE16(b.data() + 2 * i);
  sizes[0] = 0;
  return sizes;
}

// ---- modes and settings ----

uint8_t Protocol::getDefaultMode() { return read(m_interface, ReportId_DefaultMode)[1]; }

void Protocol::setDefaultMode(DefaultMode defaultMode) {
  Buffer b = request(ReportId_DefaultMode);
  b[1] = defaultMode;
  write(m_interface, b);
}

uint8_t Protocol::getReportRate() { return readByte(m_interface, ReportId_ReportRate); }
void Protocol::setReportRate(uint8_t reportRate) { writeByte(m_interface, ReportId_ReportRate, reportRate); }
uint8_t Protocol::getRenderingMode() { return readByte(m_interface, ReportId_RenderingMode); }
void Protocol::setRenderingMode(RenderingMode mode) { writeByte(m_interface, ReportId_RenderingMode, mode); }
uint8_t Protocol::getInkingMode() { return readByte(m_interface, ReportId_InkingMode); }
void Protocol::setInkingMode(InkingMode mode) { writeByte(m_interface, ReportId_InkingMode, mode); }
uint8_t Protocol::getPenDataOptionMode() { return readByte(m_interface, ReportId_PenDataOptionMode); }
void Protocol::setPenDataOptionMode(PenDataOptionMode mode) { writeByte(m_interface, ReportId_PenDataOptionMode, mode); }
uint8_t Protocol::getBootScreen() { return readByte(m_interface, ReportId_BootScreen); }
void Protocol::setBootScreen(BootScreenFlag flag) { writeByte(m_interface, ReportId_BootScreen, flag); }

Protocol::InkThreshold Protocol::getInkThreshold() {
  Buffer b = read(m_interface, ReportId_InkThreshold);
  InkThreshold t;
  // On and off pressure marks are little-endian at bytes 1-2 and 3-4; setInkThreshold writes the
  // same layout.
  t.onPressureMark = getLE16(b.data() + 1);
  t.offPressureMark = getLE16(b.data() + 3);
  return t;
}

void Protocol::setInkThreshold(const InkThreshold& inkThreshold) {
  Buffer b = request(ReportId_InkThreshold);
  putLE16(b.data() + 1, inkThreshold.onPressureMark);
  putLE16(b.data() + 3, inkThreshold.offPressureMark);
  write(m_interface, b);
}

// ---- keys and capture ----

Protocol::PublicKey Protocol::getHostPublicKey() { return readArray<16>(m_interface, ReportId_HostPublicKey); }
void Protocol::setHostPublicKey(const PublicKey& key) { writeArray(m_interface, ReportId_HostPublicKey, key); }
Protocol::PublicKey Protocol::getDevicePublicKey() { return readArray<16>(m_interface, ReportId_DevicePublicKey); }
// The prime is 16 bytes at bytes 1-16, and the base is 2 bytes at bytes 1-2.
Protocol::DHprime Protocol::getDHprime() { return readArray<16>(m_interface, ReportId_DHprime); }
void Protocol::setDHprime(const DHprime& dhPrime) { writeArray(m_interface, ReportId_DHprime, dhPrime); }
Protocol::DHbase Protocol::getDHbase() { return readArray<2>(m_interface, ReportId_DHbase); }
void Protocol::setDHbase(const DHbase& dhBase) { writeArray(m_interface, ReportId_DHbase, dhBase); }

// The session ID is sent big-endian at bytes 1-4, then the call sleeps CapturePause before
// returning.
void Protocol::setStartCapture(uint32_t sessionId) {
  Buffer b = request(ReportId_StartCapture);
  putBE32(b.data() + 1, sessionId);
  write(m_interface, b);
  pause();
}

void Protocol::setEndCapture() {
  // Sends a single zero value byte and then sleeps CapturePause.
  writeByte(m_interface, ReportId_EndCapture, 0);
  pause();
}

// ---- screen and image transfer ----

void Protocol::setClearScreen() { writeByte(m_interface, ReportId_ClearScreen, 0); }

void Protocol::setClearScreenArea(const Rectangle& area) {
  Buffer b = request(ReportId_ClearScreenArea);
  // Byte 1 stays 0 and byte 2 is set to 1, with the rectangle at bytes 3-10.
  b[2] = 1;
  area.toBytes(b.data() + 3);
  write(m_interface, b);
}

void Protocol::setStartImageData(EncodingMode encodingMode) {
  setStartImageData(static_cast<uint8_t>(encodingMode));
}

// The raw overload sends any byte, including values with no EncodingMode name.
void Protocol::setStartImageData(uint8_t encodingMode) {
  writeByte(m_interface, ReportId_StartImageData, encodingMode);
}

void Protocol::setStartImageDataArea(EncodingMode encodingMode, const Rectangle& area) {
  Buffer b = request(ReportId_StartImageDataArea);
  // Same framing as setClearScreenArea, with the encoding mode in byte 1.
  b[1] = encodingMode;
  b[2] = 1;
  area.toBytes(b.data() + 3);
  write(m_interface, b);
}

void Protocol::setImageDataBlock(const ImageDataBlock& block) {
  // Blocks above maxLengthLarge are refused before any traffic. At or under maxLengthHID the short
  // report is used, otherwise the long one, with the length little-endian at bytes 1-2 and the
  // data from byte 3.
  if (block.length > ImageDataBlock::maxLengthLarge)
    throw std::range_error("length is out of range");
  Buffer b = request(ReportId_ImageDataBlock, block.length <= ImageDataBlock::maxLengthHID
                                                  ? ImageDataBlock::reportLengthShort
                                                  : ImageDataBlock::reportLengthLong);
  putLE16(b.data() + 1, block.length);
  // Only block.length bytes are copied; the rest of the report stays 0.
  std::copy_n(block.data.begin(), block.length, b.begin() + 3);
  write(m_interface, b);
}

void Protocol::setEndImageData(EndImageDataFlag flag) { writeByte(m_interface, ReportId_EndImageData, flag); }
// Without an argument the image is committed.
void Protocol::setEndImageData() { setEndImageData(EndImageDataFlag_Commit); }

Protocol::Rectangle Protocol::getHandwritingDisplayArea() {
  return Rectangle::fromBytes(read(m_interface, ReportId_HandwritingDisplayArea).data() + 1);
}

void Protocol::setHandwritingDisplayArea(const Rectangle& area) {
  Buffer b = request(ReportId_HandwritingDisplayArea);
  // Here the rectangle starts at byte 1, unlike the area commands, where it starts at byte 3.
  area.toBytes(b.data() + 1);
  write(m_interface, b);
}

void Protocol::setHandwritingDisplayArea(const HandwritingDisplayArea& area) {
  // The cast selects the Rectangle overload; without it this call would choose itself again.
  setHandwritingDisplayArea(static_cast<const Rectangle&>(area));
}

Protocol::Rectangle Protocol::getCurrentImageArea() {
  return Rectangle::fromBytes(read(m_interface, ReportId_CurrentImageArea).data() + 1);
}

Protocol::HandwritingThicknessColor Protocol::getHandwritingThicknessColor() {
  Buffer b = read(m_interface, ReportId_HandwritingThicknessColor);
  HandwritingThicknessColor v;
  // The 16-bit colour is little-endian at bytes 1-2 and the thickness is at byte 3; the 24-bit
  // variant below moves the thickness to byte 4.
  v.penColor = getLE16(b.data() + 1);
  v.penThickness = b[3];
  return v;
}

void Protocol::setHandwritingThicknessColor(const HandwritingThicknessColor& value) {
  Buffer b = request(ReportId_HandwritingThicknessColor);
  putLE16(b.data() + 1, value.penColor);
  b[3] = value.penThickness;
  write(m_interface, b);
}

Protocol::HandwritingThicknessColor24 Protocol::getHandwritingThicknessColor24() {
  Buffer b = read(m_interface, ReportId_HandwritingThicknessColor24);
  HandwritingThicknessColor24 v;
  v.penColor = getLE24(b.data() + 1);
  v.penThickness = b[4];
  return v;
}

void Protocol::setHandwritingThicknessColor24(const HandwritingThicknessColor24& value) {
  Buffer b = request(ReportId_HandwritingThicknessColor24);
  putLE24(b.data() + 1, value.penColor);
  b[4] = value.penThickness;
  write(m_interface, b);
}

uint16_t Protocol::getBackgroundColor() { return readLE16(m_interface, ReportId_BackgroundColor); }
void Protocol::setBackgroundColor(uint16_t color) { writeLE16(m_interface, ReportId_BackgroundColor, color); }

uint32_t Protocol::getBackgroundColor24() { return getLE24(read(m_interface, ReportId_BackgroundColor24).data() + 1); }

void Protocol::setBackgroundColor24(uint32_t color) {
  Buffer b = request(ReportId_BackgroundColor24);
  putLE24(b.data() + 1, color);
  write(m_interface, b);
}

uint16_t Protocol::getBacklightBrightness() { return readLE16(m_interface, ReportId_BacklightBrightness); }
void Protocol::setBacklightBrightness(uint16_t v) { writeLE16(m_interface, ReportId_BacklightBrightness, v); }
uint16_t Protocol::getScreenContrast() { return readLE16(m_interface, ReportId_ScreenContrast); }
void Protocol::setScreenContrast(uint16_t v) { writeLE16(m_interface, ReportId_ScreenContrast, v); }

// ---- operation modes and images stored in the tablet ----

void Protocol::setOperationMode(const OperationMode& operationMode) {
  // Mode in byte 1, then the mode data from byte 2; getOperationMode reads the same layout.
  Buffer b = request(ReportId_OperationMode);
  b[1] = operationMode.operationMode;
  std::copy(operationMode.data.begin(), operationMode.data.end(), b.begin() + 2);
  write(m_interface, b);
}

Protocol::OperationMode Protocol::getOperationMode() {
  Buffer b = read(m_interface, ReportId_OperationMode);
  OperationMode mode;
  mode.operationMode = b[1];
  std::copy_n(b.begin() + 2, mode.data.size(), mode.data.begin());
  return mode;
}

void Protocol::setRomStartImageData(const RomStartImageData& rom) {
  // Encoding mode, operation mode and image reference in bytes 1-3, with the data from byte 4.
  Buffer b = request(ReportId_RomStartImageData);
  b[1] = rom.encodingMode;
  b[2] = rom.operationMode;
  b[3] = imageReference(rom.imageType, rom.imageNumber);
  std::copy(rom.data.begin(), rom.data.end(), b.begin() + 4);
  write(m_interface, b);
}

void Protocol::setRomImageHash(OperationModeType operationMode, bool imageType, uint8_t imageNumber) {
  Buffer b = request(ReportId_RomImageHash);
  b[1] = operationMode;
  b[2] = imageReference(imageType, imageNumber);
  write(m_interface, b);
}

Protocol::RomImageHash Protocol::getRomImageHash() {
  Buffer b = read(m_interface, ReportId_RomImageHash);
  RomImageHash hash;
  hash.operationMode = b[1];
  // The image reference byte is split back into bit 7 and bits 0-6, the inverse of imageReference;
  // the hash follows the result byte, starting at byte 4.
  hash.imageType = (b[2] & 0x80) != 0;
  hash.imageNumber = b[2] & 0x7F;
  hash.result = b[3];
  std::copy_n(b.begin() + 4, hash.hash.size(), hash.hash.begin());
  return hash;
}

void Protocol::setRomImageDelete(RomImageDeleteMode deleteMode, bool imageType, uint8_t imageNumber) {
  Buffer b = request(ReportId_RomImageDelete);
  b[1] = deleteMode;
  b[2] = imageReference(imageType, imageNumber);
  write(m_interface, b);
}

void Protocol::setRomImageDisplay(OperationModeType operationMode, bool imageType, uint8_t imageNumber) {
  Buffer b = request(ReportId_RomImageDisplay);
  b[1] = operationMode;
  b[2] = imageReference(imageType, imageNumber);
  write(m_interface, b);
}

// ---- encryption ----

Protocol::EncryptionStatus Protocol::getEncryptionStatus() {
  Buffer b = read(m_interface, ReportId_EncryptionStatus);
  EncryptionStatus s;
  s.symmetricKeyType = b[1];
  // Byte 2 packs two fields: bits 6-7 hold the padding type and bits 0-5 the key type, so 0x41
  // gives padding 1 and key type 1. Byte 3 is not read, and byte 8 carries three flags in its low
  // bits.
  s.asymmetricPaddingType = static_cast<uint8_t>(b[2] >> 6);
  s.asymmetricKeyType = b[2] & 0x3F;
  s.statusCodeRSAe = b[4];
  s.statusCodeRSAn = b[5];
  s.statusCodeRSAc = b[6];
  s.lastResultCode = b[7];
  s.rng = (b[8] & 0x04) != 0;
  s.sha1 = (b[8] & 0x02) != 0;
  s.aes = (b[8] & 0x01) != 0;
  return s;
}

void Protocol::setEncryptionCommand(const EncryptionCommand& command) {
  // Command number, parameter and length or index in bytes 1-3, with the data from byte 4.
  Buffer b = request(ReportId_EncryptionCommand);
  b[1] = command.encryptionCommandNumber;
  b[2] = command.parameter;
  b[3] = command.lengthOrIndex;
  std::copy(command.data.begin(), command.data.end(), b.begin() + 4);
  write(m_interface, b);
}

Protocol::EncryptionCommand Protocol::getEncryptionCommand(EncryptionCommandNumber number) {
  Buffer b = request(ReportId_EncryptionCommand);
  // The command number is placed in byte 1 of the buffer handed to get, and the result is decoded
  // from what get leaves there, in the setter's layout.
  b[1] = number;
  m_interface->get(b.data(), b.size());
  EncryptionCommand command;
  command.encryptionCommandNumber = static_cast<EncryptionCommandNumber>(b[1]);
  command.parameter = b[2];
  command.lengthOrIndex = b[3];
  std::copy_n(b.begin() + 4, command.data.size(), command.data.begin());
  return command;
}

} // namespace Inkora::Skrib
