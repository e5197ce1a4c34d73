/*
 * Lists, for each report id and direction the tablet accepts, which device states allow sending
 * it, and answers whether a given status permits an operation. Keys combine an OpDirection flag
 * with the report id; statusCanSend looks up the mask and tests it against the bit for the current
 * status code. Tablet's Preparation uses this to decide whether the device state must change
 * before an operation.
 */
#include <Inkora/Skrib/ProtocolHelper.hpp>

#include <iterator>
#include <stdexcept>

namespace Inkora::Skrib::ProtocolHelper {

namespace {

using P = Protocol;

// Short names for the status bits keep the table rows readable; entries OR them together.
constexpr uint8_t All = StatusBit_All;
constexpr uint8_t R = StatusBit_Ready;
constexpr uint8_t I = StatusBit_Image;
constexpr uint8_t C = StatusBit_Capture;
constexpr uint8_t Ca = StatusBit_Calculation;
constexpr uint8_t IB = StatusBit_Image_Boot;
constexpr uint8_t RB = StatusBit_RomBusy;

// These build the same key statusTableMask computes, the direction flag ORed with the report id.
constexpr uint16_t get(uint8_t reportId) { return static_cast<uint16_t>(OpDirection_Get | reportId); }
constexpr uint16_t set(uint8_t reportId) { return static_cast<uint16_t>(OpDirection_Set | reportId); }

// For example, set EndCapture is allowed only during capture, ImageDataBlock and EndImageData only
// while an image is being uploaded, and StartCapture only from Ready.
constexpr StatusTableEntry statusTable[] = {
    {get(P::ReportId_Status), All},
    {set(P::ReportId_Reset), All},
    {get(P::ReportId_HidInformation), All},
    {get(P::ReportId_Information), All},
    {get(P::ReportId_Capability), All},
    {get(P::ReportId_Uid), All},
    {set(P::ReportId_Uid), R},
    {get(P::ReportId_Uid2), All},
    {get(P::ReportId_DefaultMode), All},
    {set(P::ReportId_DefaultMode), All},
    {get(P::ReportId_ReportRate), R | RB},
    {set(P::ReportId_ReportRate), R | RB},
    {get(P::ReportId_RenderingMode), R | C | RB},
    {set(P::ReportId_RenderingMode), R | C | RB},
    {get(P::ReportId_Eserial), All},
    {get(P::ReportId_HostPublicKey), R | I | C | Ca | IB},
    {set(P::ReportId_HostPublicKey), R},
    {get(P::ReportId_DevicePublicKey), R | I | C | IB},
    {set(P::ReportId_StartCapture), R},
    {set(P::ReportId_EndCapture), C},
    {get(P::ReportId_DHprime), R | I | C | Ca | IB},
    {set(P::ReportId_DHprime), R},
    {get(P::ReportId_DHbase), R | I | C | Ca | IB},
    {set(P::ReportId_DHbase), R},
    {set(P::ReportId_ClearScreen), R},
    {get(P::ReportId_InkingMode), All},
    {set(P::ReportId_InkingMode), All},
    {get(P::ReportId_InkThreshold), All},
    {set(P::ReportId_InkThreshold), R},
    {set(P::ReportId_ClearScreenArea), R},
    {set(P::ReportId_StartImageDataArea), R},
    {set(P::ReportId_StartImageData), R},
    {set(P::ReportId_ImageDataBlock), I},
    {set(P::ReportId_EndImageData), I},
    {get(P::ReportId_HandwritingThicknessColor), All},
    {set(P::ReportId_HandwritingThicknessColor), All},
    {get(P::ReportId_BackgroundColor), All},
    {set(P::ReportId_BackgroundColor), All},
    {get(P::ReportId_HandwritingDisplayArea), R | I | C | Ca | IB},
    {set(P::ReportId_HandwritingDisplayArea), R | I | C | Ca | IB},
    {get(P::ReportId_BacklightBrightness), All},
    {set(P::ReportId_BacklightBrightness), All},
    {get(P::ReportId_ScreenContrast), All},
    {set(P::ReportId_ScreenContrast), R | C},
    {get(P::ReportId_HandwritingThicknessColor24), All},
    {set(P::ReportId_HandwritingThicknessColor24), All},
    {get(P::ReportId_BackgroundColor24), All},
    {set(P::ReportId_BackgroundColor24), All},
    {get(P::ReportId_BootScreen), All},
    {set(P::ReportId_BootScreen), R | I | C | Ca | RB},
    {get(P::ReportId_PenDataOptionMode), All},
    {set(P::ReportId_PenDataOptionMode), All},
    {get(P::ReportId_EncryptionCommand), R | I | C},
    {set(P::ReportId_EncryptionCommand), R},
    {get(P::ReportId_EncryptionStatus), All},
    {set(P::ReportId_GetReport), All},
    {get(P::ReportId_PinOperationMode), All},
    {set(P::ReportId_PinOperationMode), All},
    {get(P::ReportId_OperationMode), R | C},
    {set(P::ReportId_OperationMode), R | C},
    {set(P::ReportId_RomStartImageData), R},
    {get(P::ReportId_RomImageOccupancy), R | C},
    {set(P::ReportId_RomImageOccupancy), R | C},
    {get(P::ReportId_RomImageHash), R | C},
    {set(P::ReportId_RomImageHash), R | C},
    {get(P::ReportId_RomImageDelete), R | C},
    {set(P::ReportId_RomImageDelete), R | C},
    {get(P::ReportId_CurrentImageArea), R | C},
    {set(P::ReportId_RomImageDisplay), R | C},
    {get(P::ReportId_ReportSizeCollection), All},
};

// Adding or removing a row requires updating this count.
static_assert(std::size(statusTable) == 70, "the status table has one entry per catalogued rule");

} // namespace

// Exposes the table read-only to callers that iterate over every rule.
const StatusTableEntry* statusTableBegin() noexcept { return std::begin(statusTable); }
const StatusTableEntry* statusTableEnd() noexcept { return std::end(statusTable); }

uint8_t statusTableMask(uint8_t reportId, OpDirection opDirection) {
  // A linear scan over the rows returns the first match; an id and direction pair absent from the
  // table, such as set Information, throws std::logic_error.
  const uint16_t key = static_cast<uint16_t>(reportId | opDirection);
  for (const auto& entry : statusTable)
    if (entry.key == key)
      return entry.allowedStates;
  throw std::logic_error("combination of reportId and opDirection is invalid");
}

uint8_t statusBit(uint8_t statusCode) {
  // Each listed status code maps to one bit; any other code throws std::logic_error.
  switch (statusCode) {
  case P::StatusCode_Ready: return StatusBit_Ready;
  case P::StatusCode_Image: return StatusBit_Image;
  case P::StatusCode_Capture: return StatusBit_Capture;
  case P::StatusCode_Calculation: return StatusBit_Calculation;
  case P::StatusCode_Image_Boot: return StatusBit_Image_Boot;
  case P::StatusCode_RomBusy: return StatusBit_RomBusy;
  case P::StatusCode_SystemReset: return StatusBit_SystemReset;
  default: throw std::logic_error("Invalid Protocol::Status value");
  }
}

bool statusCanSend(uint8_t statusCode, uint8_t reportId, OpDirection opDirection) {
  // Both lookups can throw. For status Capture and set EndCapture the mask is C and the bit is C,
  // so the result is true.
  const uint8_t mask = statusTableMask(reportId, opDirection);
  return (mask & statusBit(statusCode)) != 0;
}

} // namespace Inkora::Skrib::ProtocolHelper
