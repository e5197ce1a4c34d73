/*
 * Builds a fixed catalogue of four virtual tablet models once, on the first call of tabletModels,
 * and looks them up by product id or by name. Each model's reportSizes table has one entry per
 * possible report id, holding its length when the model implements that report and 0 when it does
 * not. HID models take a shared list plus colour and encryption groups, and the serial model takes
 * a fixed list. The returned references point into a function-local static vector and stay valid
 * for the rest of the program.
 */
#include <Inkora/Skrib/Virtual/TabletModel.hpp>

#include <Inkora/Skrib/Protocol.hpp>

#include <initializer_list>
#include <stdexcept>

namespace Inkora::Skrib::Virtual {

namespace {

using P = Protocol;

void implement(std::array<uint16_t, 256>& t, std::initializer_list<P::ReportId> reportIds) {
  // Lengths come from Protocol's catalogue, so a repeated id only writes the same value again.
  for (P::ReportId id : reportIds)
    t[id] = P::reportLength(id);
}

// Reports every HID model implements, at their catalogue lengths.
std::array<uint16_t, 256> hidReportSizes(uint16_t imageBlockLength, bool colour, bool encryption) {
  std::array<uint16_t, 256> t{};
  implement(t, {P::ReportId_PenData, P::ReportId_Status, P::ReportId_Reset, P::ReportId_HidInformation,
                P::ReportId_Information, P::ReportId_Capability, P::ReportId_Uid, P::ReportId_Uid2,
                P::ReportId_DefaultMode, P::ReportId_ReportRate, P::ReportId_RenderingMode, P::ReportId_Eserial,
                P::ReportId_StartCapture, P::ReportId_EndCapture, P::ReportId_ClearScreen, P::ReportId_InkingMode,
                P::ReportId_InkThreshold, P::ReportId_ClearScreenArea, P::ReportId_StartImageDataArea,
                P::ReportId_StartImageData, P::ReportId_EndImageData, P::ReportId_HandwritingThicknessColor,
                P::ReportId_BackgroundColor, P::ReportId_HandwritingDisplayArea, P::ReportId_BacklightBrightness,
                P::ReportId_ScreenContrast, P::ReportId_BootScreen, P::ReportId_PenDataOption,
                P::ReportId_PenDataOptionMode, P::ReportId_PenDataTimeCountSequence, P::ReportId_EventData,
                P::ReportId_OperationMode, P::ReportId_ReportSizeCollection});
  // The image block length is set apart from the catalogue because models differ in it: the mono
  // model passes the short length and the colour one the long.
  t[P::ReportId_ImageDataBlock] = imageBlockLength;
  if (colour)
    implement(t, {P::ReportId_HandwritingThicknessColor24, P::ReportId_BackgroundColor24, P::ReportId_RomStartImageData,
                  P::ReportId_RomImageHash, P::ReportId_RomImageDelete, P::ReportId_CurrentImageArea,
                  P::ReportId_RomImageDisplay});
  if (encryption)
    implement(t, {P::ReportId_PenDataEncrypted, P::ReportId_HostPublicKey, P::ReportId_DevicePublicKey,
                  P::ReportId_DHprime, P::ReportId_DHbase, P::ReportId_PenDataEncryptedOption,
                  P::ReportId_PenDataTimeCountSequenceEncrypted, P::ReportId_EncryptionCommand,
                  P::ReportId_EncryptionStatus, P::ReportId_EventDataEncrypted});
  return t;
}

// Serial tablets implement the reports of the serial link's fixed table (the
// catalogued ones among them) and the plain pen report.
std::array<uint16_t, 256> serialReportSizes() {
  std::array<uint16_t, 256> t{};
  // The image block here keeps its catalogue length, as no override follows.
  implement(t, {P::ReportId_PenData, P::ReportId_Status, P::ReportId_Reset, P::ReportId_Information,
                P::ReportId_Capability, P::ReportId_Uid, P::ReportId_HostPublicKey, P::ReportId_DevicePublicKey,
                P::ReportId_StartCapture, P::ReportId_EndCapture, P::ReportId_DHprime, P::ReportId_DHbase,
                P::ReportId_ClearScreen, P::ReportId_InkingMode, P::ReportId_InkThreshold,
                P::ReportId_StartImageData, P::ReportId_ImageDataBlock, P::ReportId_EndImageData,
                P::ReportId_PenDataEncrypted});
  return t;
}

std::vector<TabletModel> makeModels() {
  std::vector<TabletModel> models;

  // The order of this vector is the search order of both lookups.
  TabletModel serial;
  serial.productId = 0x00A1;
  serial.name = "serial";
  serial.modelName = "SKRIB-S30";
  serial.capability.tabletMaxX = 9600;
  serial.capability.tabletMaxY = 6000;
  serial.capability.tabletMaxPressure = 1023;
  serial.capability.screenWidth = 320;
  serial.capability.screenHeight = 200;
  serial.capability.maxReportRate = 200;
  serial.capability.resolution = 2540;
  serial.capability.encodingFlag = 0x02;
  serial.serial = true;
  serial.encryption = TabletModel::Encryption::DiffieHellman;
  serial.reportSizes = serialReportSizes();
  models.push_back(serial);

  TabletModel mono;
  mono.productId = 0x00A2;
  mono.name = "mono";
  mono.modelName = "SKRIB-M40";
  mono.capability.tabletMaxX = 9900;
  mono.capability.tabletMaxY = 2500;
  mono.capability.tabletMaxPressure = 1023;
  mono.capability.screenWidth = 396;
  mono.capability.screenHeight = 100;
  mono.capability.maxReportRate = 200;
  mono.capability.resolution = 2540;
  mono.capability.encodingFlag = 0x02;
  mono.encryption = TabletModel::Encryption::DiffieHellman;
  mono.reportSizes = hidReportSizes(P::ImageDataBlock::reportLengthShort, false, true);
  models.push_back(mono);

  TabletModel colour;
  colour.productId = 0x00A5;
  colour.name = "colour";
  colour.modelName = "SKRIB-C54";
  colour.capability.tabletMaxX = 12000;
  colour.capability.tabletMaxY = 7200;
  colour.capability.tabletMaxPressure = 4095;
  colour.capability.screenWidth = 800;
  colour.capability.screenHeight = 480;
  colour.capability.maxReportRate = 200;
  colour.capability.resolution = 2540;
  colour.capability.encodingFlag = 0x0F;
  colour.colour = true;
  colour.hasBulk = true;
  colour.encryption = TabletModel::Encryption::Rsa;
  colour.reportSizes = hidReportSizes(P::ImageDataBlock::reportLengthLong, true, true);
  models.push_back(colour);

  // Copies the colour model whole, so it shares its capability, RSA encryption and report table,
  // and differs only in id, names and the tls flag.
  TabletModel tls = colour;
  tls.productId = 0x00A9;
  tls.name = "tls";
  tls.modelName = "SKRIB-T54";
  tls.hasBulk = true; // image data travels in write packets
  tls.tls = true;
  models.push_back(tls);

  return models;
}

} // namespace

const std::vector<TabletModel>& tabletModels() {
  // Built once; since C++11 the initialisation of a local static is thread-safe.
  static const std::vector<TabletModel> models = makeModels();
  return models;
}

const TabletModel& findTabletModel(uint16_t productId) {
  for (const auto& model : tabletModels())
    if (model.productId == productId)
      return model;
  throw std::invalid_argument("unknown tablet model");
}

const TabletModel& findTabletModel(const std::string& nameOrProductId) {
  // Names are matched exactly, case included, before any attempt to read a number.
  for (const auto& model : tabletModels())
    if (nameOrProductId == model.name)
      return model;
  size_t used = 0;
  unsigned long value = 0;
  try {
    // Base 0 accepts decimal, 0x hex and leading-zero octal: "0xA5", "165" and "0245" all give
    // 165, the colour model.
    value = std::stoul(nameOrProductId, &used, 0);
  } catch (const std::exception&) {
    throw std::invalid_argument("unknown tablet model: " + nameOrProductId);
  }
  // The whole string must be a number: "165x" stops with used at 3 and is rejected, as is anything
  // above 0xFFFF; a number that no model has throws from the other overload.
  if (used != nameOrProductId.size() || value > 0xFFFF)
    throw std::invalid_argument("unknown tablet model: " + nameOrProductId);
  return findTabletModel(static_cast<uint16_t>(value));
}

} // namespace Inkora::Skrib::Virtual
