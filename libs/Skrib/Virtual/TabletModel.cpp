#include <Inkora/Skrib/Virtual/TabletModel.hpp>

#include <Inkora/Skrib/Protocol.hpp>

#include <stdexcept>

namespace Inkora::Skrib::Virtual {

namespace {

using P = Protocol;

// Reports every HID model implements, with their full lengths.
std::array<uint16_t, 256> hidReportSizes(uint16_t imageBlockLength, bool colour, bool encryption) {
  std::array<uint16_t, 256> t{};
  t[P::ReportId_PenData] = 7;
  t[P::ReportId_Status] = 5;
  t[P::ReportId_Reset] = 2;
  t[P::ReportId_HidInformation] = 9;
  t[P::ReportId_Information] = 17;
  t[P::ReportId_Capability] = 17;
  t[P::ReportId_Uid] = 5;
  t[P::ReportId_Uid2] = 11;
  t[P::ReportId_DefaultMode] = 3;
  t[P::ReportId_ReportRate] = 2;
  t[P::ReportId_RenderingMode] = 2;
  t[P::ReportId_Eserial] = 14;
  t[P::ReportId_StartCapture] = 5;
  t[P::ReportId_EndCapture] = 2;
  t[P::ReportId_ClearScreen] = 2;
  t[P::ReportId_InkingMode] = 2;
  t[P::ReportId_InkThreshold] = 5;
  t[P::ReportId_ClearScreenArea] = 11;
  t[P::ReportId_StartImageDataArea] = 11;
  t[P::ReportId_StartImageData] = 2;
  t[P::ReportId_ImageDataBlock] = imageBlockLength;
  t[P::ReportId_EndImageData] = 2;
  t[P::ReportId_HandwritingThicknessColor] = 4;
  t[P::ReportId_BackgroundColor] = 3;
  t[P::ReportId_HandwritingDisplayArea] = 9;
  t[P::ReportId_BacklightBrightness] = 3;
  t[P::ReportId_ScreenContrast] = 3;
  t[P::ReportId_BootScreen] = 2;
  t[P::ReportId_PenDataOption] = 9;
  t[P::ReportId_PenDataOptionMode] = 2;
  t[P::ReportId_PenDataTimeCountSequence] = 11;
  t[P::ReportId_EventData] = 10;
  t[P::ReportId_OperationMode] = 13;
  t[P::ReportId_ReportSizeCollection] = 512;
  if (colour) {
    t[P::ReportId_HandwritingThicknessColor24] = 5;
    t[P::ReportId_BackgroundColor24] = 4;
    t[P::ReportId_RomStartImageData] = 7;
    t[P::ReportId_RomImageHash] = 20;
    t[P::ReportId_RomImageDelete] = 3;
    t[P::ReportId_CurrentImageArea] = 9;
    t[P::ReportId_RomImageDisplay] = 3;
  }
  if (encryption) {
    t[P::ReportId_PenDataEncrypted] = 17;
    t[P::ReportId_HostPublicKey] = 17;
    t[P::ReportId_DevicePublicKey] = 17;
    t[P::ReportId_DHprime] = 17;
    t[P::ReportId_DHbase] = 3;
    t[P::ReportId_PenDataEncryptedOption] = 21;
    t[P::ReportId_PenDataTimeCountSequenceEncrypted] = 17;
    t[P::ReportId_EncryptionCommand] = 68;
    t[P::ReportId_EncryptionStatus] = 17;
    t[P::ReportId_EventDataEncrypted] = 17;
  }
  return t;
}

// Serial tablets implement the reports of the serial link's fixed table (the
// catalogued ones among them) and the plain pen report.
std::array<uint16_t, 256> serialReportSizes() {
  std::array<uint16_t, 256> t{};
  t[P::ReportId_PenData] = 7;
  t[P::ReportId_Status] = 5;
  t[P::ReportId_Reset] = 2;
  t[P::ReportId_Information] = 17;
  t[P::ReportId_Capability] = 17;
  t[P::ReportId_Uid] = 5;
  t[P::ReportId_HostPublicKey] = 17;
  t[P::ReportId_DevicePublicKey] = 17;
  t[P::ReportId_StartCapture] = 5;
  t[P::ReportId_EndCapture] = 2;
  t[P::ReportId_DHprime] = 17;
  t[P::ReportId_DHbase] = 3;
  t[P::ReportId_ClearScreen] = 2;
  t[P::ReportId_InkingMode] = 2;
  t[P::ReportId_InkThreshold] = 5;
  t[P::ReportId_StartImageData] = 2;
  t[P::ReportId_ImageDataBlock] = 256;
  t[P::ReportId_EndImageData] = 2;
  t[P::ReportId_PenDataEncrypted] = 17;
  return t;
}

std::vector<TabletModel> makeModels() {
  std::vector<TabletModel> models;

  TabletModel serial;
  serial.productId = 0x00A1;
  serial.name = "serial";
  serial.modelName = "SKRIB-S30";
  serial.tabletMaxX = 9600;
  serial.tabletMaxY = 6000;
  serial.tabletMaxPressure = 1023;
  serial.screenWidth = 320;
  serial.screenHeight = 200;
  serial.maxReportRate = 200;
  serial.resolution = 2540;
  serial.encodingFlag = 0x02;
  serial.serial = true;
  serial.encryption = TabletModel::Encryption::DiffieHellman;
  serial.reportSizes = serialReportSizes();
  models.push_back(serial);

  TabletModel mono;
  mono.productId = 0x00A2;
  mono.name = "mono";
  mono.modelName = "SKRIB-M40";
  mono.tabletMaxX = 9900;
  mono.tabletMaxY = 2500;
  mono.tabletMaxPressure = 1023;
  mono.screenWidth = 396;
  mono.screenHeight = 100;
  mono.maxReportRate = 200;
  mono.resolution = 2540;
  mono.encodingFlag = 0x02;
  mono.encryption = TabletModel::Encryption::DiffieHellman;
  mono.reportSizes = hidReportSizes(256, false, true);
  models.push_back(mono);

  TabletModel colour;
  colour.productId = 0x00A5;
  colour.name = "colour";
  colour.modelName = "SKRIB-C54";
  colour.tabletMaxX = 12000;
  colour.tabletMaxY = 7200;
  colour.tabletMaxPressure = 4095;
  colour.screenWidth = 800;
  colour.screenHeight = 480;
  colour.maxReportRate = 200;
  colour.resolution = 2540;
  colour.encodingFlag = 0x0F;
  colour.colour = true;
  colour.hasBulk = true;
  colour.encryption = TabletModel::Encryption::Rsa;
  colour.reportSizes = hidReportSizes(2560, true, true);
  models.push_back(colour);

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
  for (const auto& model : tabletModels())
    if (nameOrProductId == model.name)
      return model;
  size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(nameOrProductId, &used, 0);
  } catch (const std::exception&) {
    throw std::invalid_argument("unknown tablet model: " + nameOrProductId);
  }
  if (used != nameOrProductId.size() || value > 0xFFFF)
    throw std::invalid_argument("unknown tablet model: " + nameOrProductId);
  return findTabletModel(static_cast<uint16_t>(value));
}

} // namespace Inkora::Skrib::Virtual
