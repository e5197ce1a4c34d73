// Static initializers of the Protocol value and event structures.
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/WireBytes.hpp>

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

namespace Inkora::Skrib {

// ---- OperationMode ----

Protocol::OperationMode Protocol::OperationMode::initializeNormal() {
  // The normal mode carries only its type; the data bytes stay as the default-constructed
  // OperationMode holds them.
  OperationMode mode;
  mode.operationMode = OperationModeType_Normal;
  return mode;
}

Protocol::OperationMode Protocol::OperationMode::initializePinPad(const OperationMode_PinPad& p) {
  OperationMode mode;
  mode.operationMode = OperationModeType_PinPad;
  // The seven pin-pad settings fill data[0] to data[6] in this order, from screenSelect to
  // idAfterCancel.
  mode.data = {p.screenSelect, p.pinBypass, p.minDigit, p.maxDigit, p.numberHiddenMode, p.idAfterEnter,
               p.idAfterCancel};
  return mode;
}

Protocol::OperationMode Protocol::OperationMode::initializeSlideShow(const OperationMode_SlideShow& s) {
  OperationMode mode;
  mode.operationMode = OperationModeType_SlideShow;
  // Bytes 0 and 1 hold the working mode and slide count; ten slide numbers then follow in data[2]
  // to data[6], and the interval in data[7] to data[10].
  mode.data[0] = s.workingMode;
  mode.data[1] = s.numberOfSlides;
  // Each byte packs two slide numbers as 4-bit nibbles, the even index in the high nibble:
  // slideNumber[0]=3 and slideNumber[1]=7 give data[2]=0x37. Only the low four bits of each number
  // survive.
  for (size_t i = 0; i < 5; ++i)
    mode.data[2 + i] =
        static_cast<uint8_t>(((s.slideNumber[2 * i] & 0x0F) << 4) | (s.slideNumber[2 * i + 1] & 0x0F));
  // The interval is stored big-endian, its most significant byte at data[7].
  WireBytes::putBE32(mode.data.data() + 7, s.interval);
  return mode;
}

Protocol::OperationMode Protocol::OperationMode::initializeKeyPad(const OperationMode_KeyPad& k) {
  OperationMode mode;
  mode.operationMode = OperationModeType_KeyPad;
  mode.data[0] = k.screenSelect;
  mode.data[1] = k.idAfterSelect;
  return mode;
}

Protocol::OperationMode Protocol::OperationMode::initializeSignature(const OperationMode_Signature& s) {
  OperationMode mode;
  mode.operationMode = OperationModeType_Signature;
  mode.data[0] = s.signatureScreen;
  // The key definition is copied starting at data[1]; the two ids are written afterwards at
  // data[4] and data[5].
  std::copy(s.keyDefinition.begin(), s.keyDefinition.end(), mode.data.begin() + 1);
  mode.data[4] = s.idAfterEnter;
  mode.data[5] = s.idAfterCancel;
  return mode;
}

// ---- RomStartImageData ----

namespace {
// Fills the fields every ROM start-image request shares; the per-mode initializers below add their
// own data bytes on top.
Protocol::RomStartImageData romStart(Protocol::EncodingMode encodingMode, Protocol::OperationModeType mode,
                                     bool imageType, uint8_t imageNumber) {
  Protocol::RomStartImageData rom;
  rom.encodingMode = encodingMode;
  rom.operationMode = mode;
  rom.imageType = imageType;
  rom.imageNumber = imageNumber;
  return rom;
}
} // namespace

Protocol::RomStartImageData Protocol::RomStartImageData::initializePinPad(EncodingMode encodingMode, bool imageType,
                                                                          uint8_t imageNumber, uint8_t data0,
                                                                          uint8_t data1) {
  RomStartImageData rom = romStart(encodingMode, OperationModeType_PinPad, imageType, imageNumber);
  // Pin-pad requests carry two caller-supplied data bytes unchanged.
  rom.data[0] = data0;
  rom.data[1] = data1;
  return rom;
}

Protocol::RomStartImageData Protocol::RomStartImageData::initializeSlideShow(EncodingMode encodingMode,
                                                                             bool imageType, uint8_t imageNumber) {
  // Slide-show and message-box requests need no data bytes beyond the common fields.
  return romStart(encodingMode, OperationModeType_SlideShow, imageType, imageNumber);
}

Protocol::RomStartImageData
Protocol::RomStartImageData::initializeKeyPad(EncodingMode encodingMode, bool imageType, uint8_t imageNumber,
                                              uint8_t data0, std::array<bool, KeyPadKeyEnabled> keyEnabled) {
  RomStartImageData rom = romStart(encodingMode, OperationModeType_KeyPad, imageType, imageNumber);
  rom.data[0] = data0;
  uint16_t keys = 0;
  // Key k sets bit k of a 16-bit mask; with keys 0 and 2 enabled the mask is 0x0005.
  for (size_t k = 0; k < keyEnabled.size(); ++k)
    if (keyEnabled[k])
      keys = static_cast<uint16_t>(keys | (1u << k));
  // The mask is stored little-endian after data0, so 0x0005 becomes data[1]=0x05 and data[2]=0x00.
  WireBytes::putLE16(rom.data.data() + 1, keys);
  return rom;
}

Protocol::RomStartImageData
Protocol::RomStartImageData::initializeSignature(EncodingMode encodingMode, bool imageType, uint8_t imageNumber,
                                                 std::array<bool, SigKeyEnabled> keyEnabled) {
  RomStartImageData rom = romStart(encodingMode, OperationModeType_Signature, imageType, imageNumber);
  // Signature keys are ORed into data[0] as bit k for key k, so keys 0 and 1 enabled give 0x03.
  for (size_t k = 0; k < keyEnabled.size(); ++k)
    if (keyEnabled[k])
      rom.data[0] = static_cast<uint8_t>(rom.data[0] | (1u << k));
  return rom;
}

Protocol::RomStartImageData Protocol::RomStartImageData::initializeMessageBox(EncodingMode encodingMode,
                                                                              bool imageType, uint8_t imageNumber) {
  return romStart(encodingMode, OperationModeType_MessageBox, imageType, imageNumber);
}

// ---- EncryptionCommand ----

Protocol::EncryptionCommand Protocol::EncryptionCommand::initializeSetEncryptionType(
    SymmetricKeyType symmetricKeyType, AsymmetricPaddingType asymmetricPaddingType,
    AsymmetricKeyType asymmetricKeyType) {
  EncryptionCommand c;
  c.encryptionCommandNumber = EncryptionCommandNumber_SetEncryptionType;
  c.parameter = symmetricKeyType;
  // The second byte packs the padding type into the top two bits and the key type into the low
  // six: padding 1 and key type 2 give (1 << 6) | 2 = 0x42. Larger values are masked to fit.
  c.lengthOrIndex = static_cast<uint8_t>(((asymmetricPaddingType & 0x03) << 6) | (asymmetricKeyType & 0x3F));
  return c;
}

Protocol::EncryptionCommand
Protocol::EncryptionCommand::initializeSetParameterBlock(EncryptionCommandParameterBlockIndex index, uint8_t length,
                                                         const uint8_t* data) {
  EncryptionCommand c;
  // The length is checked before any field is set, so an over-long block throws std::length_error
  // and no command is returned.
  if (length > c.data.size())
    throw std::length_error("initializeSetParameterBlock: length exceeds 64");
  c.encryptionCommandNumber = EncryptionCommandNumber_SetParameterBlock;
  c.parameter = index;
  c.lengthOrIndex = length;
  // A zero length skips the copy, so data may then be null.
  if (length != 0)
    std::copy_n(data, length, c.data.begin());
  return c;
}

Protocol::EncryptionCommand Protocol::EncryptionCommand::initializeGenerateSymmetricKey() {
  EncryptionCommand c;
  // Only the command number is set; parameter, lengthOrIndex and data keep their default values.
  c.encryptionCommandNumber = EncryptionCommandNumber_GenerateSymmetricKey;
  return c;
}

Protocol::EncryptionCommand
Protocol::EncryptionCommand::initializeGetParameterBlock(EncryptionCommandParameterBlockIndex index, uint8_t offset) {
  EncryptionCommand c;
  c.encryptionCommandNumber = EncryptionCommandNumber_GetParameterBlock;
  c.parameter = index;
  // For a read, lengthOrIndex carries the offset into the parameter block instead of a length.
  c.lengthOrIndex = offset;
  return c;
}

// ---- typed events ----

namespace {
void unpackPinPad(const std::array<uint8_t, 8>& data, Protocol::EventDataPinPad& pinPad) {
  // data[0] is the key input; data[1] to data[7] hold 13 PIN digits as nibbles, high nibble first.
  pinPad.keyInput = data[0];
  for (size_t k = 0; k < 6; ++k) {
    // For example data[1]=0x12 yields pin[0]=1 and pin[1]=2.
    pinPad.pin[2 * k] = static_cast<uint8_t>(data[k + 1] >> 4);
    pinPad.pin[2 * k + 1] = static_cast<uint8_t>(data[k + 1] & 0x0F);
  }
  // The thirteenth digit is the high nibble of data[7]; its low nibble is not read.
  pinPad.pin[12] = static_cast<uint8_t>(data[7] >> 4);
}

void requireMode(const Protocol::EventData& eventData, Protocol::OperationModeType mode) {
  // A mode mismatch is reported as std::bad_cast, as if the generic event were cast to the wrong
  // event type.
  if (eventData.operationMode != mode)
    throw std::bad_cast();
}
} // namespace

Protocol::EventDataPinPad Protocol::EventDataPinPad::initialize(const EventData& eventData) {
  // Each typed initializer first checks that the event's mode equals the type's own
  // operationModeType.
  requireMode(eventData, operationModeType);
  EventDataPinPad event;
  unpackPinPad(eventData.data, event);
  return event;
}

Protocol::EventDataKeyPad Protocol::EventDataKeyPad::initialize(const EventData& eventData) {
  requireMode(eventData, operationModeType);
  EventDataKeyPad event;
  event.screenSelected = eventData.data[0];
  event.keyNumber = eventData.data[1];
  return event;
}

Protocol::EventDataSignature Protocol::EventDataSignature::initialize(const EventData& eventData) {
  requireMode(eventData, operationModeType);
  EventDataSignature event;
  event.keyValue = eventData.data[0];
  return event;
}

Protocol::EventDataPinPadEncrypted Protocol::EventDataPinPadEncrypted::initialize(const EventDataEncrypted& e) {
  EventDataPinPadEncrypted event;
  // The plain pin-pad initializer, mode check included, fills the base part; only the session id
  // is added here.
  static_cast<EventDataPinPad&>(event) = EventDataPinPad::initialize(e);
  event.sessionId = e.sessionId;
  return event;
}

Protocol::EventDataKeyPadEncrypted Protocol::EventDataKeyPadEncrypted::initialize(const EventDataEncrypted& e) {
  EventDataKeyPadEncrypted event;
  static_cast<EventDataKeyPad&>(event) = EventDataKeyPad::initialize(e);
  event.sessionId = e.sessionId;
  return event;
}

Protocol::EventDataSignatureEncrypted Protocol::EventDataSignatureEncrypted::initialize(const EventDataEncrypted& e) {
  EventDataSignatureEncrypted event;
  static_cast<EventDataSignature&>(event) = EventDataSignature::initialize(e);
  event.sessionId = e.sessionId;
  return event;
}

} // namespace Inkora::Skrib
