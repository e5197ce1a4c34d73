#pragma once

#include <Inkora/Skrib/Protocol.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Inkora::Skrib::Virtual {

/// What one tablet model can do: sizes, screen, encodings, transports and the
/// reports it implements (its report-size table answers report 255 and gives
/// the USB HID report descriptor).
struct TabletModel {
  uint16_t productId = 0;
  uint16_t bcdDevice = 0x0100;
  const char* name = "";       ///< short name for command lines ("serial", "mono", "colour", "tls")
  const char* modelName = "";  ///< nine characters, as report 8 carries them
  Protocol::Capability capability; ///< as report 9 tells it; encodingFlag: bit 1 monochrome, bits 2-3 colour
  bool colour = false;
  bool hasBulk = false;        ///< a second interface with a bulk OUT endpoint
  bool serial = false;         ///< attached through a serial port
  bool tls = false;            ///< speaks its command set inside TLS on two bulk endpoints
  /// Which generation of pen-data encryption the tablet speaks.
  enum class Encryption { None, DiffieHellman, Rsa } encryption = Encryption::None;
  std::array<uint16_t, 256> reportSizes{}; ///< full length of each feature or input report, 0 when absent

  bool implements(uint8_t reportId) const { return reportSizes[reportId] != 0; }
};

/// The built-in models: serial (0x00A1), monochrome HID without bulk
/// (0x00A2), colour with a bulk interface (0x00A5) and the TLS model (0x00A9).
const std::vector<TabletModel>& tabletModels();

/// The model with this product id or short name; throws std::invalid_argument.
const TabletModel& findTabletModel(uint16_t productId);
const TabletModel& findTabletModel(const std::string& nameOrProductId);

} // namespace Inkora::Skrib::Virtual
