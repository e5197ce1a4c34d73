/*
 * Converts the SDK's protocol records, device descriptions and error codes into fresh JSON objects
 * for pages, and reads a smaller set of records back from page objects. Writers for records that
 * arrive as reports stamp "reportId" and "reportSize" through withReport, and the encrypted and
 * option variants reuse the writer of their base record before setting their own report fields.
 * Readers first require an object, then fill the record field by field through json::to, so a
 * missing or mistyped key throws with JsonValue's texts. A USB device written here can be read
 * back: the node path and "devInst" both encode its bus and address.
 */
#include "Records.hpp"

#include <cstdio>
#include <cstring>

namespace Inkora::skrib_capturo::server::records {

namespace {

// Every writer starts from its own new object, so no two records share one.
json::Object::Ptr object() { return new json::Object; }

// Texts from a device or the system go to a page, which needs UTF-8.
std::string text(const char* chars, size_t capacity) {
  // strnlen stops at the first NUL or at capacity, so a fixed buffer filled to the end without a
  // terminator is still read only within its bounds; for capacity 8 holding "ABC\0...", the text
  // is "ABC". The result then passes through json::validUtf8 before it reaches a page.
  return json::validUtf8(std::string(chars, strnlen(chars, capacity)));
}

// Looks the key up and converts it to T; an absent key or a value that does not fit T fails inside
// json::to, not here.
template <class T> T read(const json::Object::Ptr& object, const char* key) {
  return json::to<T>(json::get(object, key));
}

// Shared by every pen record writer, including the timed and option variants, so all of them give
// a page the same five pen keys.
void writePen(json::Object& out, const Protocol::PenData& pen) {
  out.set("pressure", pen.pressure);
  out.set("rdy", pen.rdy);
  out.set("sw", pen.sw);
  out.set("x", pen.x);
  out.set("y", pen.y);
}

// Returns the same pointer it was given, so it can wrap object() in one expression or be called
// again on a finished object to replace the report fields, as the encrypted variants do.
// reportSize is narrowed to unsigned before it is stored.
json::Object::Ptr withReport(json::Object::Ptr out, unsigned reportId, size_t reportSize) {
  out->set("reportId", reportId);
  out->set("reportSize", static_cast<unsigned>(reportSize));
  return out;
}

// operationModeType is a constant of the record type, not a field of the record, so the plain and
// encrypted pin pad events report the same value; the pin buffer is read as text up to its first
// NUL.
void writePinPad(json::Object& out, const Protocol::EventDataPinPad& record) {
  out.set("operationModeType", static_cast<unsigned>(Protocol::EventDataPinPad::operationModeType));
  out.set("keyInput", record.keyInput);
  out.set("pin", text(reinterpret_cast<const char*>(record.pin.data()), record.pin.size()));
}

void writeKeyPad(json::Object& out, const Protocol::EventDataKeyPad& record) {
  out.set("operationModeType", static_cast<unsigned>(Protocol::EventDataKeyPad::operationModeType));
  out.set("screenSelected", record.screenSelected);
  // The key number goes under "keyInput", the same key the pin pad writer uses, so a page reads
  // key input the same way for both event kinds.
  out.set("keyInput", record.keyNumber);
}

void writeSignature(json::Object& out, const Protocol::EventDataSignature& record) {
  out.set("operationModeType", static_cast<unsigned>(Protocol::EventDataSignature::operationModeType));
  out.set("keyValue", record.keyValue);
}

// %03u pads to three digits: bus 1, address 5 gives "/dev/bus/usb/001/005", 20 characters, which
// fits the buffer for any two byte values.
std::string deviceNode(uint8_t bus, uint8_t address) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, address);
  return path;
}

} // namespace

json::Object::Ptr toJson(const Protocol::Information& record) {
  auto out = object();
  // The model name is bounded by its own array size, so a name with no terminator cannot run into
  // the next field.
  out->set("modelName", text(record.modelNameNullTerminated, sizeof record.modelNameNullTerminated));
  out->set("firmwareMajorVersion", record.firmwareMajorVersion);
  out->set("firmwareMinorVersion", record.firmwareMinorVersion);
  out->set("secureIc", record.secureIc);
  // Byte arrays go to pages through json::bytes rather than as text.
  out->set("secureIcVersion", json::bytes(record.secureIcVersion));
  return out;
}

json::Object::Ptr toJson(const Protocol::Status& record) {
  auto out = object();
  // The enum codes are cast to unsigned so the page receives plain numbers.
  out->set("statusCode", static_cast<unsigned>(record.statusCode));
  out->set("lastResultCode", static_cast<unsigned>(record.lastResultCode));
  out->set("statusWord", record.statusWord);
  return out;
}

json::Object::Ptr toJson(const Protocol::HidInformation& record) {
  auto out = object();
  out->set("idVendor", record.idVendor);
  out->set("idProduct", record.idProduct);
  out->set("bcdDevice", record.bcdDevice);
  return out;
}

json::Object::Ptr toJson(const Protocol::Capability& record) {
  auto out = object();
  out->set("tabletMaxX", record.tabletMaxX);
  out->set("tabletMaxY", record.tabletMaxY);
  out->set("tabletMaxPressure", record.tabletMaxPressure);
  out->set("screenWidth", record.screenWidth);
  out->set("screenHeight", record.screenHeight);
  out->set("maxReportRate", record.maxReportRate);
  out->set("resolution", record.resolution);
  out->set("encodingFlag", record.encodingFlag);
  return out;
}

json::Object::Ptr toJson(const Protocol::InkThreshold& record) {
  auto out = object();
  out->set("onPressureMark", record.onPressureMark);
  out->set("offPressureMark", record.offPressureMark);
  return out;
}

json::Object::Ptr toJson(const Protocol::HandwritingThicknessColor& record) {
  auto out = object();
  out->set("penColor", record.penColor);
  out->set("penThickness", record.penThickness);
  return out;
}

json::Object::Ptr toJson(const Protocol::HandwritingThicknessColor24& record) {
  auto out = object();
  out->set("penColor", record.penColor);
  out->set("penThickness", record.penThickness);
  return out;
}

json::Object::Ptr toJson(const Protocol::Rectangle& record) {
  auto out = object();
  out->set("upperLeftXpixel", record.upperLeftXpixel);
  out->set("upperLeftYpixel", record.upperLeftYpixel);
  out->set("lowerRightXpixel", record.lowerRightXpixel);
  out->set("lowerRightYpixel", record.lowerRightYpixel);
  return out;
}

json::Object::Ptr toJson(const Protocol::EncryptionStatus& record) {
  // Encryption status arrives as a report, so unlike the other plain records it carries the report
  // fields.
  auto out = withReport(object(), Protocol::EncryptionStatus::reportId, Protocol::EncryptionStatus::reportSize);
  out->set("symmetricKeyType", record.symmetricKeyType);
  out->set("asymmetricPaddingType", record.asymmetricPaddingType);
  out->set("asymmetricKeyType", record.asymmetricKeyType);
  out->set("statusCodeRSAe", record.statusCodeRSAe);
  out->set("statusCodeRSAn", record.statusCodeRSAn);
  out->set("statusCodeRSAc", record.statusCodeRSAc);
  out->set("lastResultCode", record.lastResultCode);
  out->set("rng", record.rng);
  out->set("sha1", record.sha1);
  out->set("aes", record.aes);
  return out;
}

json::Object::Ptr toJson(const Protocol::EncryptionCommand& record) {
  auto out = object();
  out->set("encryptionCommandNumber", static_cast<unsigned>(record.encryptionCommandNumber));
  out->set("parameter", record.parameter);
  out->set("lengthOrIndex", record.lengthOrIndex);
  out->set("data", json::bytes(record.data));
  return out;
}

json::Object::Ptr toJson(const Protocol::OperationMode& record) {
  auto out = object();
  out->set("operationMode", record.operationMode);
  out->set("data", json::bytes(record.data));
  return out;
}

json::Object::Ptr toJson(const Protocol::RomImageHash& record) {
  auto out = object();
  out->set("operationMode", record.operationMode);
  out->set("imageType", record.imageType);
  out->set("imageNumber", record.imageNumber);
  out->set("result", record.result);
  out->set("hash", json::bytes(record.hash));
  return out;
}

// The same node path serves as both "fileName" and "bulkFileName".
json::Object::Ptr toJson(const Skrib::UsbDevice& device) {
  auto out = object();
  const std::string node = deviceNode(device.busNumber, device.deviceAddress);
  // fromJson rejects a device object whose "scope" is not this exact text.
  out->set("scope", std::string("Inkora.Skrib.UsbDevice"));
  out->set("bcdDevice", device.bcdDevice);
  out->set("bulkFileName", node);
  // devInst packs the bus into the high byte and the address into the low byte: bus 1, address 5
  // gives 261; the reader falls back to it when "fileName" is not a node path.
  out->set("devInst", static_cast<uint32_t>(device.busNumber) << 8 | device.deviceAddress);
  out->set("fileName", node);
  out->set("idProduct", device.idProduct);
  out->set("idVendor", device.idVendor);
  return out;
}

json::Object::Ptr toJson(const Skrib::TlsDevice& device) {
  auto out = object();
  out->set("scope", std::string("Inkora.Skrib.TlsDevice"));
  out->set("idVendor", device.idVendor);
  out->set("idProduct", device.idProduct);
  out->set("bcdDevice", device.bcdDevice);
  // A TLS device gets the same node path, under "deviceName", and no "devInst"; no reader here
  // turns it back into a device.
  out->set("deviceName", deviceNode(device.busNumber, device.deviceAddress));
  return out;
}

json::Object::Ptr toJson(const Skrib::SerialPort& port) {
  auto out = object();
  out->set("type", port.type);
  out->set("name", json::validUtf8(port.name));
  out->set("kernelName", json::validUtf8(port.kernelName));
  return out;
}

// Only the code's message and numeric value reach the page; its category is not written.
json::Object::Ptr toJson(const std::error_code& code) {
  auto out = object();
  out->set("message", code.message());
  out->set("value", code.value());
  return out;
}

json::Object::Ptr toJson(const Protocol::PenData& record) {
  auto out = withReport(object(), Protocol::PenData::reportId, Protocol::PenData::reportSize);
  writePen(*out, record);
  return out;
}

json::Object::Ptr toJson(const Protocol::PenDataOption& record) {
  auto out = withReport(object(), Protocol::PenDataOption::reportId, Protocol::PenDataOption::reportSize);
  writePen(*out, record);
  out->set("option", record.option);
  return out;
}

json::Object::Ptr toJson(const Protocol::PenDataTimeCountSequence& record) {
  auto out = withReport(object(), Protocol::PenDataTimeCountSequence::reportId,
                        Protocol::PenDataTimeCountSequence::reportSize);
  writePen(*out, record);
  out->set("timeCount", record.timeCount);
  out->set("sequence", record.sequence);
  return out;
}

json::Object::Ptr toJson(const Protocol::PenDataEncrypted& record) {
  auto out = withReport(object(), Protocol::PenDataEncrypted::reportId, Protocol::PenDataEncrypted::reportSize);
  // Each embedded pen sample goes through the PenData writer, so every array entry carries
  // PenData's own report fields.
  json::Array::Ptr pens = new json::Array;
  for (const auto& pen : record.penData)
    pens->add(toJson(pen));
  out->set("penData", pens);
  out->set("sessionId", record.sessionId);
  // encryptedSize is a constant of the record type, sent so the page knows the size of the
  // encrypted part.
  out->set("encryptedSize", static_cast<unsigned>(Protocol::PenDataEncrypted::encryptedSize));
  return out;
}

json::Object::Ptr toJson(const Protocol::PenDataEncryptedOption& record) {
  // Builds the encrypted pen object through its base type, then sets "reportId" and "reportSize"
  // again with this variant's values; the return of withReport is not needed because it changes
  // out itself.
  auto out = toJson(static_cast<const Protocol::PenDataEncrypted&>(record));
  withReport(out, Protocol::PenDataEncryptedOption::reportId, Protocol::PenDataEncryptedOption::reportSize);
  json::Array::Ptr options = new json::Array;
  // The options are a list of 16-bit values, sent as an array of numbers, not as bytes.
  for (const uint16_t option : record.option)
    options->add(option);
  out->set("option", options);
  return out;
}

json::Object::Ptr toJson(const Protocol::PenDataTimeCountSequenceEncrypted& record) {
  // Starts from the plain timed pen writer, so the pen keys, "timeCount" and "sequence" come out
  // as for the unencrypted record before the report fields are set again.
  auto out = toJson(static_cast<const Protocol::PenDataTimeCountSequence&>(record));
  withReport(out, Protocol::PenDataTimeCountSequenceEncrypted::reportId,
             Protocol::PenDataTimeCountSequenceEncrypted::reportSize);
  out->set("sessionId", record.sessionId);
  out->set("encryptedSize", static_cast<unsigned>(Protocol::PenDataTimeCountSequenceEncrypted::encryptedSize));
  return out;
}

json::Object::Ptr toJson(const Protocol::EventDataPinPad& record) {
  auto out = withReport(object(), Protocol::EventDataPinPad::reportId, Protocol::EventDataPinPad::reportSize);
  writePinPad(*out, record);
  return out;
}

json::Object::Ptr toJson(const Protocol::EventDataKeyPad& record) {
  auto out = withReport(object(), Protocol::EventDataKeyPad::reportId, Protocol::EventDataKeyPad::reportSize);
  writeKeyPad(*out, record);
  return out;
}

json::Object::Ptr toJson(const Protocol::EventDataSignature& record) {
  auto out = withReport(object(), Protocol::EventDataSignature::reportId, Protocol::EventDataSignature::reportSize);
  writeSignature(*out, record);
  return out;
}

json::Object::Ptr toJson(const Protocol::EventDataPinPadEncrypted& record) {
  auto out = withReport(object(), Protocol::EventDataPinPadEncrypted::reportId,
                        Protocol::EventDataPinPadEncrypted::reportSize);
  writePinPad(*out, record);
  out->set("sessionId", record.sessionId);
  return out;
}

json::Object::Ptr toJson(const Protocol::EventDataKeyPadEncrypted& record) {
  auto out = withReport(object(), Protocol::EventDataKeyPadEncrypted::reportId,
                        Protocol::EventDataKeyPadEncrypted::reportSize);
  writeKeyPad(*out, record);
  out->set("sessionId", record.sessionId);
  return out;
}

json::Object::Ptr toJson(const Protocol::EventDataSignatureEncrypted& record) {
  auto out = withReport(object(), Protocol::EventDataSignatureEncrypted::reportId,
                        Protocol::EventDataSignatureEncrypted::reportSize);
  writeSignature(*out, record);
  out->set("sessionId", record.sessionId);
  return out;
}

json::Object::Ptr toJson(const Protocol::DevicePublicKey& record) {
  auto out = withReport(object(), Protocol::DevicePublicKey::reportId, Protocol::DevicePublicKey::reportSize);
  // The whole record is handed to json::bytes, so the key is sent as its raw bytes under "key".
  out->set("key", json::bytes(record));
  return out;
}

void fromJson(const json::Object::Ptr& object, Protocol::InkThreshold& record) {
  // The object check comes before any field is read, so a null pointer leaves the record
  // untouched; a failure on a later key leaves the earlier fields already written.
  json::requireObject(object);
  record.onPressureMark = read<uint16_t>(object, "onPressureMark");
  record.offPressureMark = read<uint16_t>(object, "offPressureMark");
}

void fromJson(const json::Object::Ptr& object, Protocol::HandwritingThicknessColor& record) {
  json::requireObject(object);
  record.penColor = read<uint16_t>(object, "penColor");
  record.penThickness = read<uint8_t>(object, "penThickness");
}

void fromJson(const json::Object::Ptr& object, Protocol::HandwritingThicknessColor24& record) {
  json::requireObject(object);
  record.penColor = read<uint32_t>(object, "penColor");
  record.penThickness = read<uint8_t>(object, "penThickness");
}

void fromJson(const json::Object::Ptr& object, Protocol::Rectangle& record) {
  json::requireObject(object);
  record.upperLeftXpixel = read<uint16_t>(object, "upperLeftXpixel");
  record.upperLeftYpixel = read<uint16_t>(object, "upperLeftYpixel");
  record.lowerRightXpixel = read<uint16_t>(object, "lowerRightXpixel");
  record.lowerRightYpixel = read<uint16_t>(object, "lowerRightYpixel");
}

void fromJson(const json::Object::Ptr& object, Protocol::EncryptionCommand& record) {
  json::requireObject(object);
  // The number is read as a byte and then cast to the command enum.
  record.encryptionCommandNumber =
      static_cast<Protocol::EncryptionCommandNumber>(read<uint8_t>(object, "encryptionCommandNumber"));
  record.parameter = read<uint8_t>(object, "parameter");
  record.lengthOrIndex = read<uint8_t>(object, "lengthOrIndex");
  // json::bytesInto fills record.data from the "data" value; the size rules for that value are
  // those of JsonValue.
  json::bytesInto(json::get(object, "data"), record.data);
}

void fromJson(const json::Object::Ptr& object, Protocol::OperationMode& record) {
  json::requireObject(object);
  record.operationMode = read<uint8_t>(object, "operationMode");
  json::bytesInto(json::get(object, "data"), record.data);
}

void fromJson(const json::Object::Ptr& object, Protocol::RomStartImageData& record) {
  json::requireObject(object);
  record.operationMode = static_cast<Protocol::OperationModeType>(read<uint8_t>(object, "operationMode"));
  record.encodingMode = static_cast<Protocol::EncodingMode>(read<uint8_t>(object, "encodingMode"));
  // imageType is read as a JSON boolean, not as a number.
  record.imageType = read<bool>(object, "imageType");
  record.imageNumber = read<uint8_t>(object, "imageNumber");
  json::bytesInto(json::get(object, "data"), record.data);
}

void fromJson(const json::Object::Ptr& object, Skrib::UsbDevice& device) {
  json::requireObject(object);
  // The scope is checked before any field, so an object of another device type fails here and
  // writes nothing into the device.
  if (read<std::string>(object, "scope") != "Inkora.Skrib.UsbDevice")
    throw std::invalid_argument("invalid scope for Inkora.Skrib.UsbDevice");
  device.bcdDevice = read<uint16_t>(object, "bcdDevice");
  device.idProduct = read<uint16_t>(object, "idProduct");
  device.idVendor = read<uint16_t>(object, "idVendor");
  const std::string fileName = read<std::string>(object, "fileName");
  (void)read<std::string>(object, "bulkFileName");
  const uint32_t devInst = read<uint32_t>(object, "devInst");
  unsigned bus = 0, address = 0;
  char end = 0;
  // sscanf returns exactly 2 only when both numbers match and nothing follows them:
  // "/dev/bus/usb/002/017" gives bus 2, address 17, while any trailing character makes it 3 and
  // falls back. %3u reads at most three digits, so the checks against 255 reject values such as
  // 999.
  if (std::sscanf(fileName.c_str(), "/dev/bus/usb/%3u/%3u%c", &bus, &address, &end) == 2 && bus <= 255 &&
      address <= 255) {
    device.busNumber = static_cast<uint8_t>(bus);
    device.deviceAddress = static_cast<uint8_t>(address);
  } else {
    // A devInst above 0xFFFF cannot be split into two bytes; 0x0105 gives bus 1 and address 5.
    if (devInst > 0xFFFF)
      throw std::out_of_range("Value too large.");
    device.busNumber = static_cast<uint8_t>(devInst >> 8);
    device.deviceAddress = static_cast<uint8_t>(devInst & 0xFF);
  }
}

} // namespace Inkora::skrib_capturo::server::records
