/*
 * Stream operators that print the Protocol report ids, status codes and error codes by name. A
 * lookup function per enum maps each listed enumerator to a string literal and returns nullptr for
 * any other value. printName then writes either that name or, on nullptr, the numeric value, so
 * out-of-range values read from a device still print. The three public operators each pair one
 * lookup with printName.
 */
#include <Inkora/Skrib/ostream_operators.hpp>

#include <ostream>

namespace Inkora::Skrib::ProtocolHelper::ostream_operators {

namespace {

// The cast to unsigned makes the fallback print digits even if the enum's underlying type is a
// character type, which a stream would otherwise print as a character.
template <class Enum>
std::ostream& printName(std::ostream& os, Enum value, const char* name) {
  // A null name means the value had no case in its lookup.
  if (name != nullptr)
    return os << name;
  return os << static_cast<unsigned>(value);
}

// Returns string literals, which have static storage, so the pointer stays valid after the call.
// Values with no case fall through to nullptr.
const char* reportIdName(Protocol::ReportId value) {
  switch (value) {
  case Protocol::ReportId_PenData: return "PenData";
  case Protocol::ReportId_Status: return "Status";
  case Protocol::ReportId_Reset: return "Reset";
  case Protocol::ReportId_HidInformation: return "HidInformation";
  case Protocol::ReportId_Information: return "Information";
  case Protocol::ReportId_Capability: return "Capability";
  case Protocol::ReportId_Uid: return "Uid";
  case Protocol::ReportId_Uid2: return "Uid2";
  case Protocol::ReportId_DefaultMode: return "DefaultMode";
  case Protocol::ReportId_ReportRate: return "ReportRate";
  case Protocol::ReportId_RenderingMode: return "RenderingMode";
  case Protocol::ReportId_Eserial: return "Eserial";
  case Protocol::ReportId_PenDataEncrypted: return "PenDataEncrypted";
  case Protocol::ReportId_HostPublicKey: return "HostPublicKey";
  case Protocol::ReportId_DevicePublicKey: return "DevicePublicKey";
  case Protocol::ReportId_StartCapture: return "StartCapture";
  case Protocol::ReportId_EndCapture: return "EndCapture";
  case Protocol::ReportId_DHprime: return "DHprime";
  case Protocol::ReportId_DHbase: return "DHbase";
  case Protocol::ReportId_ClearScreen: return "ClearScreen";
  case Protocol::ReportId_InkingMode: return "InkingMode";
  case Protocol::ReportId_InkThreshold: return "InkThreshold";
  case Protocol::ReportId_ClearScreenArea: return "ClearScreenArea";
  case Protocol::ReportId_StartImageDataArea: return "StartImageDataArea";
  case Protocol::ReportId_StartImageData: return "StartImageData";
  case Protocol::ReportId_ImageDataBlock: return "ImageDataBlock";
  case Protocol::ReportId_EndImageData: return "EndImageData";
  case Protocol::ReportId_HandwritingThicknessColor: return "HandwritingThicknessColor";
  case Protocol::ReportId_BackgroundColor: return "BackgroundColor";
  case Protocol::ReportId_HandwritingDisplayArea: return "HandwritingDisplayArea";
  case Protocol::ReportId_BacklightBrightness: return "BacklightBrightness";
  case Protocol::ReportId_ScreenContrast: return "ScreenContrast";
  case Protocol::ReportId_HandwritingThicknessColor24: return "HandwritingThicknessColor24";
  case Protocol::ReportId_BackgroundColor24: return "BackgroundColor24";
  case Protocol::ReportId_BootScreen: return "BootScreen";
  case Protocol::ReportId_PenDataOption: return "PenDataOption";
  case Protocol::ReportId_PenDataEncryptedOption: return "PenDataEncryptedOption";
  case Protocol::ReportId_PenDataOptionMode: return "PenDataOptionMode";
  case Protocol::ReportId_PenDataTimeCountSequenceEncrypted: return "PenDataTimeCountSequenceEncrypted";
  case Protocol::ReportId_PenDataTimeCountSequence: return "PenDataTimeCountSequence";
  case Protocol::ReportId_EncryptionCommand: return "EncryptionCommand";
  case Protocol::ReportId_EncryptionStatus: return "EncryptionStatus";
  case Protocol::ReportId_GetReport: return "GetReport";
  case Protocol::ReportId_SetResult: return "SetResult";
  case Protocol::ReportId_PinPadData: return "PinPadData";
  case Protocol::ReportId_PinPadDataEncrypted: return "PinPadDataEncrypted";
  case Protocol::ReportId_PinOperationMode: return "PinOperationMode";
  case Protocol::ReportId_OperationMode: return "OperationMode";
  case Protocol::ReportId_RomStartImageData: return "RomStartImageData";
  case Protocol::ReportId_RomImageOccupancy: return "RomImageOccupancy";
  case Protocol::ReportId_RomImageHash: return "RomImageHash";
  case Protocol::ReportId_RomImageDelete: return "RomImageDelete";
  case Protocol::ReportId_CurrentImageArea: return "CurrentImageArea";
  case Protocol::ReportId_EventData: return "EventData";
  case Protocol::ReportId_EventDataEncrypted: return "EventDataEncrypted";
  case Protocol::ReportId_RomImageDisplay: return "RomImageDisplay";
  case Protocol::ReportId_ReportSizeCollection: return "ReportSizeCollection";
  }
  // Signals an unnamed report id, so printName prints the number.
  return nullptr;
}

// Same scheme as reportIdName: a literal for each listed code, nullptr for anything else.
const char* statusCodeName(Protocol::StatusCode value) {
  switch (value) {
  case Protocol::StatusCode_Ready: return "Ready";
  case Protocol::StatusCode_Image: return "Image";
  case Protocol::StatusCode_Capture: return "Capture";
  case Protocol::StatusCode_Calculation: return "Calculation";
  case Protocol::StatusCode_Image_Boot: return "Image_Boot";
  case Protocol::StatusCode_RomBusy: return "RomBusy";
  case Protocol::StatusCode_SystemReset: return "SystemReset";
  }
  // An unlisted status code reaches here and prints as a number.
  return nullptr;
}

// Error codes with no case, including device values outside the enum, return nullptr.
const char* errorCodeName(Protocol::ErrorCode value) {
  switch (value) {
  case Protocol::ErrorCode_None: return "None";
  case Protocol::ErrorCode_WrongReportId: return "WrongReportId";
  case Protocol::ErrorCode_WrongState: return "WrongState";
  case Protocol::ErrorCode_CRC: return "CRC";
  case Protocol::ErrorCode_BadParameter: return "BadParameter";
  case Protocol::ErrorCode_GraphicsWrongEncodingType: return "GraphicsWrongEncodingType";
  case Protocol::ErrorCode_GraphicsImageTooLong: return "GraphicsImageTooLong";
  case Protocol::ErrorCode_GraphicsZlibError: return "GraphicsZlibError";
  case Protocol::ErrorCode_GraphicsWrongParameters: return "GraphicsWrongParameters";
  case Protocol::ErrorCode_PadNotExist: return "PadNotExist";
  case Protocol::ErrorCode_RomSizeOverflow: return "RomSizeOverflow";
  case Protocol::ErrorCode_RomInvalidParameter: return "RomInvalidParameter";
  case Protocol::ErrorCode_RomErrorCRC: return "RomErrorCRC";
  }
  // printName turns this into the numeric form.
  return nullptr;
}

} // namespace

// Looks up the name first, so an unnamed id costs one switch before falling back to digits.
std::ostream& operator<<(std::ostream& os, Protocol::ReportId reportId) { return printName(os, reportId, reportIdName(reportId)); }

// Same lookup-then-fallback path for status codes.
std::ostream& operator<<(std::ostream& os, Protocol::StatusCode statusCode) { return printName(os, statusCode, statusCodeName(statusCode)); }

// Same lookup-then-fallback path for error codes.
std::ostream& operator<<(std::ostream& os, Protocol::ErrorCode errorCode) { return printName(os, errorCode, errorCodeName(errorCode)); }

} // namespace Inkora::Skrib::ProtocolHelper::ostream_operators
