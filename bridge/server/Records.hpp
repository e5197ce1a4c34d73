#pragma once

#include "JsonValue.hpp"

#include <Inkora/Skrib/Linux/TlsInterface.hpp>
#include <Inkora/Skrib/Linux/getSerialPorts.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <system_error>

namespace Inkora::skrib_capturo::server {

/// The JSON form of the SDK's records as pages see them. Writers return a
/// new object; readers fill a record from an object and fail with the
/// conversion texts of JsonValue ("json ptr is null" for no object).
///
/// A USB device record on Linux: "fileName" and "bulkFileName" are the
/// device's node "/dev/bus/usb/BBB/DDD" (the bulk endpoints live on the
/// same node), "devInst" is bus number * 256 + device address. The reader
/// takes bus and address from "fileName" when it names such a node, else
/// from "devInst".
namespace records {

using Skrib::Protocol;

json::Object::Ptr toJson(const Protocol::Information& record);
json::Object::Ptr toJson(const Protocol::Status& record);
json::Object::Ptr toJson(const Protocol::HidInformation& record);
json::Object::Ptr toJson(const Protocol::Capability& record);
json::Object::Ptr toJson(const Protocol::InkThreshold& record);
json::Object::Ptr toJson(const Protocol::HandwritingThicknessColor& record);
json::Object::Ptr toJson(const Protocol::HandwritingThicknessColor24& record);
json::Object::Ptr toJson(const Protocol::Rectangle& record);
json::Object::Ptr toJson(const Protocol::EncryptionStatus& record);
json::Object::Ptr toJson(const Protocol::EncryptionCommand& record);
json::Object::Ptr toJson(const Protocol::OperationMode& record);
json::Object::Ptr toJson(const Protocol::RomImageHash& record);

json::Object::Ptr toJson(const Skrib::UsbDevice& device);
json::Object::Ptr toJson(const Skrib::TlsDevice& device);
json::Object::Ptr toJson(const Skrib::SerialPort& port);
json::Object::Ptr toJson(const std::error_code& code);

json::Object::Ptr toJson(const Protocol::PenData& record);
json::Object::Ptr toJson(const Protocol::PenDataOption& record);
json::Object::Ptr toJson(const Protocol::PenDataTimeCountSequence& record);
json::Object::Ptr toJson(const Protocol::PenDataEncrypted& record);
json::Object::Ptr toJson(const Protocol::PenDataEncryptedOption& record);
json::Object::Ptr toJson(const Protocol::PenDataTimeCountSequenceEncrypted& record);
json::Object::Ptr toJson(const Protocol::EventDataPinPad& record);
json::Object::Ptr toJson(const Protocol::EventDataKeyPad& record);
json::Object::Ptr toJson(const Protocol::EventDataSignature& record);
json::Object::Ptr toJson(const Protocol::EventDataPinPadEncrypted& record);
json::Object::Ptr toJson(const Protocol::EventDataKeyPadEncrypted& record);
json::Object::Ptr toJson(const Protocol::EventDataSignatureEncrypted& record);
json::Object::Ptr toJson(const Protocol::DevicePublicKey& record);

void fromJson(const json::Object::Ptr& object, Protocol::InkThreshold& record);
void fromJson(const json::Object::Ptr& object, Protocol::HandwritingThicknessColor& record);
void fromJson(const json::Object::Ptr& object, Protocol::HandwritingThicknessColor24& record);
void fromJson(const json::Object::Ptr& object, Protocol::Rectangle& record);
void fromJson(const json::Object::Ptr& object, Protocol::EncryptionCommand& record);
void fromJson(const json::Object::Ptr& object, Protocol::OperationMode& record);
void fromJson(const json::Object::Ptr& object, Protocol::RomStartImageData& record);
/// Requires "scope" "Inkora.Skrib.UsbDevice", else "invalid scope for
/// Inkora.Skrib.UsbDevice".
void fromJson(const json::Object::Ptr& object, Skrib::UsbDevice& device);

/// A list of records as a JSON array.
template <class List> json::Array::Ptr toJsonArray(const List& list) {
  json::Array::Ptr array = new json::Array;
  for (const auto& item : list)
    array->add(toJson(item));
  return array;
}

/// A record read from the call's key `name` (a JSON object).
template <class Record> Record getRecord(const json::Object::Ptr& call, const std::string& name) {
  Record record;
  fromJson(json::getParam<json::Object::Ptr>(call, name), record);
  return record;
}

} // namespace records
} // namespace Inkora::skrib_capturo::server
