// Conversions of page values, records, references and replies, in process.
#include "DataStore.hpp"
#include "InstanceReference.hpp"
#include "JsonValue.hpp"
#include "Records.hpp"
#include "Session.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace Inkora::skrib_capturo::server;
using Inkora::Skrib::Protocol;

namespace {

// Parses the text and extracts the top-level object; the tests here pass only object literals.
json::Object::Ptr parseObject(const std::string& text) {
  return json::parse(text).extract<json::Object::Ptr>();
}

// Runs f and returns the text of any std::exception it throws, or "<no error>" when it returns
// normally, so error messages can be compared as strings.
template <class F> std::string errorText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

} // namespace

TEST(ServerJson, NumberConversionsAndTheirErrors) {
  struct Case {
    const char* value;
    // Captureless lambdas convert to this plain function pointer, so all cases share one table.
    std::string (*convert)(const json::Var&);
    const char* expected;
  };
  auto u8 = [](const json::Var& v) { return std::to_string(json::to<uint8_t>(v)); };
  auto u16 = [](const json::Var& v) { return std::to_string(json::to<uint16_t>(v)); };
  auto u32 = [](const json::Var& v) { return std::to_string(json::to<uint32_t>(v)); };
  auto u64 = [](const json::Var& v) { return std::to_string(json::to<uint64_t>(v)); };
  auto i32 = [](const json::Var& v) { return std::to_string(json::to<int32_t>(v)); };
  auto flag = [](const json::Var& v) { return std::string(json::to<bool>(v) ? "true" : "false"); };
  const Case cases[] = {
      {"255", u8, "255"},
      {"256", u8, "Value too large."},
      {"-1", u8, "Value too small."},
      {"70000", u16, "Value too large."},
      {"65535", u16, "65535"},
      {"4294967295", u32, "4294967295"},
      {"4294967296", u32, "Value too large."},
      {"18446744073709551615", u64, "18446744073709551615"},
      {"-2147483648", i32, "-2147483648"},
      {"2147483648", i32, "Value too large."},
      {"-2147483649", i32, "Value too small."},
      {"12.0", u8, "12"},
      {"1.5", u8, "Can not convert number to UInt8."},
      {"1e30", u64, "Value too large."},
      {"\"7\"", u8, "Can not convert string to UInt8."},
      {"true", u16, "Can not convert bool to UInt16."},
      {"[1]", u32, "Can not convert array to UInt32."},
      {"{}", i32, "Can not convert object to Int32."},
      {"null", u8, "Can not convert empty value."},
      {"true", flag, "true"},
      {"1", flag, "Can not convert integer to bool."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto object = parseObject(std::string("{\"v\":") + c.value + "}");
    std::string result;
    try {
      result = c.convert(object->get("v"));
    } catch (const std::exception& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.expected);
  }
  // A null object and a missing key fail with different texts.
  EXPECT_EQ(errorText([] { json::getParam<std::string>(nullptr, "x"); }), "obj is null");
  EXPECT_EQ(errorText([] { json::getParam<std::string>(parseObject("{}"), "x"); }), "Can not convert empty value.");
}

TEST(ServerJson, RecordsReadAndWritten) {
  // The record is read from member "r"; writing it back is compared through json::stringify on
  // both sides.
  Protocol::Rectangle rectangle = records::getRecord<Protocol::Rectangle>(
      parseObject(R"({"r":{"upperLeftXpixel":0,"upperLeftYpixel":0,"lowerRightXpixel":799,"lowerRightYpixel":479}})"),
      "r");
  EXPECT_EQ(rectangle.lowerRightXpixel, 799);
  EXPECT_EQ(rectangle.lowerRightYpixel, 479);
  EXPECT_EQ(json::stringify(records::toJson(rectangle)),
            json::stringify(parseObject(
                R"({"upperLeftXpixel":0,"upperLeftYpixel":0,"lowerRightXpixel":799,"lowerRightYpixel":479})")));
  // A value of 70000 in one field makes the whole record fail with that field's range error.
  EXPECT_EQ(errorText([] {
              records::getRecord<Protocol::Rectangle>(
                  parseObject(
                      R"({"r":{"upperLeftXpixel":70000,"upperLeftYpixel":0,"lowerRightXpixel":1,"lowerRightYpixel":1}})"),
                  "r");
            }),
            "Value too large.");
  EXPECT_EQ(errorText([] {
              Protocol::Rectangle r;
              records::fromJson(nullptr, r);
            }),
            "json ptr is null");
  EXPECT_EQ(errorText([] { records::getRecord<Protocol::Rectangle>(parseObject(R"({"r":5})"), "r"); }),
            "Can not convert integer to object.");

  // Byte arrays must have the record's length.
  std::string data = "[9";
  for (int i = 1; i < 64; ++i)
    data += ",0";
  data += "]";
  const auto command = records::getRecord<Protocol::EncryptionCommand>(
      parseObject(R"({"c":{"encryptionCommandNumber":2,"parameter":1,"lengthOrIndex":3,"data":)" + data + "}}"), "c");
  EXPECT_EQ(command.data[0], 9);
  EXPECT_EQ(command.lengthOrIndex, 3);
  EXPECT_EQ(errorText([] {
              records::getRecord<Protocol::EncryptionCommand>(
                  parseObject(R"({"c":{"encryptionCommandNumber":2,"parameter":1,"lengthOrIndex":3,"data":[1,2]}})"),
                  "c");
            }),
            "Can not convert array of 2 bytes to array of 64 bytes.");
}

TEST(ServerJson, InputRecordsCarryTheirTypeConstants) {
  Protocol::PenData pen;
  pen.x = 1000;
  pen.y = 2000;
  pen.pressure = 300;
  pen.rdy = 1;
  pen.sw = 1;
  // toJson adds the record's constant reportId and reportSize next to the fields that were set: 1
  // and 6 for pen data.
  const auto written = records::toJson(pen);
  EXPECT_EQ(written->getValue<int>("reportId"), 1);
  EXPECT_EQ(written->getValue<int>("reportSize"), 6);
  EXPECT_EQ(written->getValue<int>("x"), 1000);
  EXPECT_EQ(written->getValue<int>("pressure"), 300);

  Protocol::PenDataEncryptedOption encrypted;
  encrypted.sessionId = 0xC0FFEE;
  encrypted.option = {7, 8};
  // The encrypted record reports 49, 20 and an encrypted size of 16, and carries a penData array
  // of two entries and its two option values.
  const auto e = records::toJson(encrypted);
  EXPECT_EQ(e->getValue<int>("reportId"), 49);
  EXPECT_EQ(e->getValue<int>("reportSize"), 20);
  EXPECT_EQ(e->getValue<int>("encryptedSize"), 16);
  EXPECT_EQ(e->getValue<uint32_t>("sessionId"), 0xC0FFEEu);
  EXPECT_EQ(e->getArray("penData")->size(), 2u);
  EXPECT_EQ(e->getArray("option")->getElement<int>(1), 8);

  Protocol::EventDataPinPad pin;
  std::memcpy(pin.pin.data(), "1234", 4);
  pin.keyInput = 2;
  // The four pin characters copied in come back as the string "1234".
  const auto p = records::toJson(pin);
  EXPECT_EQ(p->getValue<int>("reportId"), 153);
  EXPECT_EQ(p->getValue<int>("operationModeType"), 1);
  EXPECT_EQ(p->getValue<std::string>("pin"), "1234");

  Protocol::Information information;
  std::memcpy(information.modelName, "SKRIB-C54", 9); // all nine characters, no terminator
  EXPECT_EQ(records::toJson(information)->getValue<std::string>("modelName"), "SKRIB-C54");
  std::memcpy(information.modelName, "SKRIB\xFF\xFE" "54", 9); // a device's bytes are no UTF-8
  // The two bytes that are not UTF-8 each become '?', which keeps the nine-character length.
  EXPECT_EQ(records::toJson(information)->getValue<std::string>("modelName"), "SKRIB??54");

  // A default error_code is written as value 0 with its own message text.
  const auto success = records::toJson(std::error_code());
  EXPECT_EQ(success->getValue<int>("value"), 0);
  EXPECT_EQ(success->getValue<std::string>("message"), std::error_code().message());
}

TEST(ServerJson, UsbDeviceRecordFindsTheSameDeviceAgain) {
  const Inkora::Skrib::UsbDevice device(0x00C1, 0x00A5, 0x0102, 3, 17);
  json::Object::Ptr written = records::toJson(device);
  // Bus 3 and address 17 give the node name with three-digit zero padding, and devInst = 3 * 256 +
  // 17 = 785.
  EXPECT_EQ(written->getValue<std::string>("fileName"), "/dev/bus/usb/003/017");
  EXPECT_EQ(written->getValue<uint32_t>("devInst"), 3u * 256 + 17);

  auto call = new json::Object;
  // holder owns the new object from here on; call is not used again.
  json::Object::Ptr holder(call);
  holder->set("usbDevice", written);
  // Reading back through fileName recovers the bus, the address and the other ids.
  const auto read = records::getRecord<Inkora::Skrib::UsbDevice>(holder, "usbDevice");
  EXPECT_EQ(read.busNumber, 3);
  EXPECT_EQ(read.deviceAddress, 17);
  EXPECT_EQ(read.idProduct, 0x00A5);
  EXPECT_EQ(read.bcdDevice, 0x0102);

  // Without a usable node name, "devInst" tells.
  written->set("fileName", std::string("elsewhere"));
  // 2 * 256 + 9 = 521 splits back into bus 2 and address 9.
  written->set("devInst", 2u * 256 + 9);
  const auto fromDevInst = records::getRecord<Inkora::Skrib::UsbDevice>(holder, "usbDevice");
  EXPECT_EQ(fromDevInst.busNumber, 2);
  EXPECT_EQ(fromDevInst.deviceAddress, 9);

  // A reference scoped to another class is refused.
  written->set("scope", std::string("Inkora.Skrib.TlsDevice"));
  EXPECT_EQ(errorText([&] { records::getRecord<Inkora::Skrib::UsbDevice>(holder, "usbDevice"); }),
            "invalid scope for Inkora.Skrib.UsbDevice");
}

TEST(ServerJson, ReferencesOfAnotherClassOrUnknownIds) {
  DataStore store;
  json::Object::Ptr call = parseObject(R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":"QQ=="})");
  // DataStore handles a Constructor call directly and returns a reply whose data is a reference to
  // the new instance; text() reads the stored base64 back through that reference.
  const auto reply = store(call);
  const auto reference = reply->getObject("data");
  EXPECT_EQ(store.text(reference), "QQ==");

  auto foreign = parseObject(json::stringify(reference));
  foreign->set("scope", std::string("Inkora.Skrib.Tablet"));
  // The same id under another scope fails with a class type error rather than reaching the
  // instance.
  EXPECT_EQ(errorText([&] { store.text(foreign); }), "Inkora.Skrib.DataStore: class type error");

  const struct {
    const char* id;
    const char* error;
  } ids[] = {
      {R"("abc")", "invalid stoull argument"},
      {R"("99999999999999999999")", "stoull argument out of range"},
      {R"("")", "invalid stoull argument"},
      {"1e30", "stoull argument out of range"},
      {"-5", "invalid stoull argument"},
      {"{}", "Can not convert object to string."},
  };
  // Ids are parsed as unsigned numbers. Non-digit text, an empty string and -5 are invalid, while
  // a value beyond 64 bits and 1e30 are out of range. An object is refused before any parsing.
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    const auto bad = parseObject(std::string(R"({"scope":"Inkora.Skrib.DataStore","id":)") + c.id + "}");
    EXPECT_EQ(errorText([&] { store.text(bad); }), c.error);
  }
}

TEST(ServerJson, RepliesOfASession) {
  std::vector<std::string> sent;
  // The sender records each message as "id;message", so the session's own id 42 shows up in front.
  Session session(42, [&](const std::string& message, uint64_t id) { sent.push_back(std::to_string(id) + ";" + message); });
  // processCall returns the reply text and whether it should be sent; the ticket array comes back
  // unchanged.
  auto [text, returnCall] = session.processCall(R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":"","ticket":[1]})");
  EXPECT_TRUE(returnCall);
  const auto reply = parseObject(text);
  EXPECT_TRUE(reply->getValue<bool>("success"));
  EXPECT_EQ(reply->getArray("ticket")->size(), 1u);
  EXPECT_FALSE(reply->has("error"));
  // Replies are compact.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);

  // Text that is not UTF-8: the error quotes it, but the reply stays UTF-8
  // (a browser closes a WebSocket on anything else).
  const std::string invalid = "\x84\x84]\xC0\xAF";
  // Even input that cannot be parsed gets an answer, with success false.
  const auto [errorText, answered] = session.processCall(invalid);
  EXPECT_TRUE(answered);
  EXPECT_EQ(json::validUtf8(errorText), errorText);
  EXPECT_FALSE(parseObject(errorText)->getValue<bool>("success"));
  // A complete three-byte sequence is kept, and the truncated lead byte at the end becomes '?'.
  EXPECT_EQ(json::validUtf8("a\xE2\x82\xAC\xC3"), "a\xE2\x82\xAC?");

  session.sendToPage("{}");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "42;{}");
}
