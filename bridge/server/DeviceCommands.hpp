/*
 * Shared bodies for the device getters and setters that pages reach both on a Protocol and on a
 * Tablet. Each static function takes the device explicitly, reads its parameters with
 * json::getParam or records::getRecord, and calls the Device member of the same name. Getters put
 * the result under "data": plain values as they are, structures through records::toJson, byte
 * arrays through json::bytes. Setters do not touch the reply. Device only needs members with these
 * names and argument types, so one template serves both classes, and the INKORA_DEVICE_COMMANDS
 * list names every public function.
 */
#pragma once

#include "JsonValue.hpp"
#include "Records.hpp"

#include <Inkora/Skrib/Protocol.hpp>

#include <cstring>
#include <string>

namespace Inkora::skrib_capturo::server {

/// The getters and setters a page reaches both on a `Protocol` and on a
/// `Tablet`: the same parameter keys and the same "data" for either
/// `Device`. Each reads its parameters, runs the operation of the same name
/// and sets "data" (null for setters).
template <class Device> struct DeviceCommands {
  using Protocol = Skrib::Protocol;
  using Reply = json::Object::Ptr;
  using Call = json::Object::Ptr;

  // Structure results go through records::toJson, as in every getter here that wraps its result,
  // so the JSON shape comes from records and not from this file.
  static void getInformation(Device& d, Reply& r, const Call&) { r->set("data", records::toJson(d.getInformation())); }
  static void getStatus(Device& d, Reply& r, const Call&) { r->set("data", records::toJson(d.getStatus())); }
  static void getHidInformation(Device& d, Reply& r, const Call&) {
    r->set("data", records::toJson(d.getHidInformation()));
  }
  static void getCapability(Device& d, Reply& r, const Call&) { r->set("data", records::toJson(d.getCapability())); }
  // Plain results such as the uid are stored in the reply directly, without conversion.
  static void getUid(Device& d, Reply& r, const Call&) { r->set("data", d.getUid()); }
  // Setters read their value with json::getParam at the width the Device member takes, here 32
  // bits.
  static void setUid(Device& d, Reply&, const Call& c) { d.setUid(json::getParam<uint32_t>(c, "uid")); }
  static void getUid2(Device& d, Reply& r, const Call&) {
    // The record is kept in a local so the string below can take both its text pointer and the
    // size of its array.
    const Protocol::Uid2 uid2 = d.getUid2();
    // strnlen stops at the first NUL but never looks past sizeof uid2, so a field filled to the
    // end with no terminator still yields a string of exactly that size.
    r->set("data", std::string(uid2.uid2NullTerminated, strnlen(uid2.uid2NullTerminated, sizeof uid2.uid2)));
  }
  static void getEserial(Device& d, Reply& r, const Call&) {
    const Protocol::Eserial eserial = d.getEserial();
    // The length is bounded the same way as in getUid2, capped at the size of eSerial.
    r->set("data", std::string(eserial.eSerialNullTerminated,
                               strnlen(eserial.eSerialNullTerminated, sizeof eserial.eSerial)));
  }
  static void getDefaultMode(Device& d, Reply& r, const Call&) { r->set("data", d.getDefaultMode()); }
  static void setDefaultMode(Device& d, Reply&, const Call& c) {
    // The byte from "defaultMode" is converted to the enum as it stands; this function checks no
    // range, and neither do the other enum setters below.
    d.setDefaultMode(static_cast<Protocol::DefaultMode>(json::getParam<uint8_t>(c, "defaultMode")));
  }
  static void getReportRate(Device& d, Reply& r, const Call&) { r->set("data", d.getReportRate()); }
  /// The report rate travels under the key "symmetricKeyType", as pages send it.
  static void setReportRate(Device& d, Reply&, const Call& c) {
    d.setReportRate(json::getParam<uint8_t>(c, "symmetricKeyType"));
  }
  static void getRenderingMode(Device& d, Reply& r, const Call&) { r->set("data", d.getRenderingMode()); }
  static void setRenderingMode(Device& d, Reply&, const Call& c) {
    d.setRenderingMode(static_cast<Protocol::RenderingMode>(json::getParam<uint8_t>(c, "renderingMode")));
  }
  static void getInkingMode(Device& d, Reply& r, const Call&) { r->set("data", d.getInkingMode()); }
  static void setInkingMode(Device& d, Reply&, const Call& c) {
    d.setInkingMode(static_cast<Protocol::InkingMode>(json::getParam<uint8_t>(c, "inkingMode")));
  }
  static void getPenDataOptionMode(Device& d, Reply& r, const Call&) { r->set("data", d.getPenDataOptionMode()); }
  static void setPenDataOptionMode(Device& d, Reply&, const Call& c) {
    d.setPenDataOptionMode(
        static_cast<Protocol::PenDataOptionMode>(json::getParam<uint8_t>(c, "penDataOptionMode")));
  }
  // The ink threshold comes back as a record through toJson, not as a single number.
  static void getInkThreshold(Device& d, Reply& r, const Call&) { r->set("data", records::toJson(d.getInkThreshold())); }
  static void setInkThreshold(Device& d, Reply&, const Call& c) {
    // records::getRecord reads the whole structure from the object under "inkThreshold"; its field
    // names are set by the records code.
    d.setInkThreshold(records::getRecord<Protocol::InkThreshold>(c, "inkThreshold"));
  }
  static void getHandwritingThicknessColor(Device& d, Reply& r, const Call&) {
    r->set("data", records::toJson(d.getHandwritingThicknessColor()));
  }
  static void setHandwritingThicknessColor(Device& d, Reply&, const Call& c) {
    d.setHandwritingThicknessColor(
        records::getRecord<Protocol::HandwritingThicknessColor>(c, "handwritingThicknessColor"));
  }
  static void getHandwritingThicknessColor24(Device& d, Reply& r, const Call&) {
    r->set("data", records::toJson(d.getHandwritingThicknessColor24()));
  }
  static void setHandwritingThicknessColor24(Device& d, Reply&, const Call& c) {
    d.setHandwritingThicknessColor24(
        records::getRecord<Protocol::HandwritingThicknessColor24>(c, "handwritingThicknessColor24"));
  }
  static void getBackgroundColor(Device& d, Reply& r, const Call&) { r->set("data", d.getBackgroundColor()); }
  static void setBackgroundColor(Device& d, Reply&, const Call& c) {
    d.setBackgroundColor(json::getParam<uint16_t>(c, "backgroundColor"));
  }
  static void getBackgroundColor24(Device& d, Reply& r, const Call&) { r->set("data", d.getBackgroundColor24()); }
  static void setBackgroundColor24(Device& d, Reply&, const Call& c) {
    // The "24" variant reads its value as a 32-bit number; setBackgroundColor reads 16 bits.
    d.setBackgroundColor24(json::getParam<uint32_t>(c, "backgroundColor24"));
  }
  static void getHandwritingDisplayArea(Device& d, Reply& r, const Call&) {
    r->set("data", records::toJson(d.getHandwritingDisplayArea()));
  }
  static void setHandwritingDisplayArea(Device& d, Reply&, const Call& c) {
    // The rectangle is read into a local before the call; the same record type serves "area" in
    // setClearScreenArea.
    const Protocol::Rectangle area = records::getRecord<Protocol::Rectangle>(c, "handwritingDisplayArea");
    d.setHandwritingDisplayArea(area);
  }
  static void getBacklightBrightness(Device& d, Reply& r, const Call&) { r->set("data", d.getBacklightBrightness()); }
  // Brightness and contrast are read as 16-bit numbers.
  static void setBacklightBrightness(Device& d, Reply&, const Call& c) {
    d.setBacklightBrightness(json::getParam<uint16_t>(c, "backlightBrightness"));
  }
  static void getScreenContrast(Device& d, Reply& r, const Call&) { r->set("data", d.getScreenContrast()); }
  static void setScreenContrast(Device& d, Reply&, const Call& c) {
    d.setScreenContrast(json::getParam<uint16_t>(c, "screenContrast"));
  }
  // Takes no parameters; the call object is ignored.
  static void setClearScreen(Device& d, Reply&, const Call&) { d.setClearScreen(); }
  static void setClearScreenArea(Device& d, Reply&, const Call& c) {
    d.setClearScreenArea(records::getRecord<Protocol::Rectangle>(c, "area"));
  }
  // Byte arrays such as the public keys go out through json::bytes rather than records::toJson.
  static void getHostPublicKey(Device& d, Reply& r, const Call&) { r->set("data", json::bytes(d.getHostPublicKey())); }
  static void getDevicePublicKey(Device& d, Reply& r, const Call&) {
    r->set("data", json::bytes(d.getDevicePublicKey()));
  }
  static void getDHprime(Device& d, Reply& r, const Call&) { r->set("data", json::bytes(d.getDHprime())); }
  static void setDHprime(Device& d, Reply&, const Call& c) {
    // The array starts zeroed, so any byte that bytesInto does not write is still zero when it is
    // passed to setDHprime.
    Protocol::DHprime prime{};
    json::bytesInto(json::get(c, "prime"), prime);
    d.setDHprime(prime);
  }
  static void getDHbase(Device& d, Reply& r, const Call&) { r->set("data", json::bytes(d.getDHbase())); }
  static void setDHbase(Device& d, Reply&, const Call& c) {
    // The same zeroed start as setDHprime, filled from "base".
    Protocol::DHbase base{};
    json::bytesInto(json::get(c, "base"), base);
    d.setDHbase(base);
  }
  static void getEncryptionStatus(Device& d, Reply& r, const Call&) {
    r->set("data", records::toJson(d.getEncryptionStatus()));
  }
  static void getEncryptionCommand(Device& d, Reply& r, const Call& c) {
    // This is the only getter that reads a parameter: the command-number byte is converted to the
    // enum and passed to the device.
    const auto number =
        static_cast<Protocol::EncryptionCommandNumber>(json::getParam<uint8_t>(c, "encryptionCommandNumber"));
    r->set("data", records::toJson(d.getEncryptionCommand(number)));
  }
  static void getOperationMode(Device& d, Reply& r, const Call&) { r->set("data", records::toJson(d.getOperationMode())); }
  static void setOperationMode(Device& d, Reply&, const Call& c) {
    d.setOperationMode(records::getRecord<Protocol::OperationMode>(c, "operationMode"));
  }
  static void setRomImageHash(Device& d, Reply&, const Call& c) {
    // The three ROM image calls share one pattern: a mode byte cast to its enum, imageType() as a
    // bool, and "imageNumber" as a byte, passed in that order.
    const auto mode = static_cast<Protocol::OperationModeType>(json::getParam<uint8_t>(c, "operationModeType"));
    d.setRomImageHash(mode, imageType(c), json::getParam<uint8_t>(c, "imageNumber"));
  }
  static void getRomImageHash(Device& d, Reply& r, const Call&) { r->set("data", records::toJson(d.getRomImageHash())); }
  static void setRomImageDelete(Device& d, Reply&, const Call& c) {
    // Delete takes its own mode enum, read from "romImageDeleteMode", instead of
    // OperationModeType.
    const auto mode = static_cast<Protocol::RomImageDeleteMode>(json::getParam<uint8_t>(c, "romImageDeleteMode"));
    d.setRomImageDelete(mode, imageType(c), json::getParam<uint8_t>(c, "imageNumber"));
  }
  static void getCurrentImageArea(Device& d, Reply& r, const Call&) {
    r->set("data", records::toJson(d.getCurrentImageArea()));
  }
  static void setRomImageDisplay(Device& d, Reply&, const Call& c) {
    const auto mode = static_cast<Protocol::OperationModeType>(json::getParam<uint8_t>(c, "operationModeType"));
    d.setRomImageDisplay(mode, imageType(c), json::getParam<uint8_t>(c, "imageNumber"));
  }

private:
  /// "imageType" is a number in these calls; any value other than 0 selects
  /// the second image type.
  static bool imageType(const Call& c) { return json::getParam<uint8_t>(c, "imageType") != 0; }
};

} // namespace Inkora::skrib_capturo::server

/// The names of DeviceCommands, for the method tables of both classes.
#define INKORA_DEVICE_COMMANDS(X)                                                                                    \
  X(getInformation) X(getStatus) X(getHidInformation) X(getCapability) X(getUid) X(setUid) X(getUid2) X(getEserial) \
  X(getDefaultMode) X(setDefaultMode) X(getReportRate) X(setReportRate) X(getRenderingMode) X(setRenderingMode)     \
  X(getInkingMode) X(setInkingMode) X(getPenDataOptionMode) X(setPenDataOptionMode) X(getInkThreshold)              \
  X(setInkThreshold) X(getHandwritingThicknessColor) X(setHandwritingThicknessColor)                                \
  X(getHandwritingThicknessColor24) X(setHandwritingThicknessColor24) X(getBackgroundColor) X(setBackgroundColor)   \
  X(getBackgroundColor24) X(setBackgroundColor24) X(getHandwritingDisplayArea) X(setHandwritingDisplayArea)         \
  X(getBacklightBrightness) X(setBacklightBrightness) X(getScreenContrast) X(setScreenContrast) X(setClearScreen)   \
  X(setClearScreenArea) X(getHostPublicKey) X(getDevicePublicKey) X(getDHprime) X(setDHprime) X(getDHbase)          \
  X(setDHbase) X(getEncryptionStatus) X(getEncryptionCommand) X(getOperationMode) X(setOperationMode)               \
  X(setRomImageHash) X(getRomImageHash) X(setRomImageDelete) X(getCurrentImageArea) X(setRomImageDisplay)
