// The page-visible Protocol, Tablet and ProtocolHelper classes against the
// virtual colour tablet on the emulated USB bus (bulk uploads, 24-bit
// pictures, the RSA key generation), called through Session::processCall.
#include "Base64.hpp"
#include "JsonValue.hpp"
#include "Records.hpp"
#include "Session.hpp"

#include "support/QuietTablet.hpp"

#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>
#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace Inkora::skrib_capturo::server;
using Inkora::Skrib::Virtual::VirtualTablet;
using Inkora::Skrib::Virtual::VirtualUsbBus;

namespace {

using Params = std::vector<std::pair<std::string, json::Var>>;

// Builds a JSON object by setting each pair in the order given.
json::Object::Ptr object(const Params& params) {
  json::Object::Ptr o = new json::Object;
  for (const auto& [key, value] : params)
    o->set(key, value);
  return o;
}

// These short names hold the store names that every call sends as its "scope" field.
constexpr const char* P = ProtocolStore::Name;
constexpr const char* T = TabletStore::Name;
constexpr const char* H = ProtocolHelperStore::Name;
constexpr const char* U = UsbInterfaceStore::Name;

// The fixture puts one virtual tablet on the emulated bus and a Session whose push callback stores
// each message in events under the mutex and wakes anyone waiting on changed. Members initialise
// in declaration order, so usbDevice comes after bus and device, and session comes after the
// mutex, condition variable and vector its callback uses.
struct UsbPage : ::testing::Test {
  VirtualUsbBus bus;
  VirtualTablet device{Inkora::Skrib::Virtual::findTabletModel(0x00A5), InkoraTest::quietOptions(1000)};
  Inkora::Skrib::UsbDevice usbDevice = bus.attach(device);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  // Only the message is kept; the second callback argument is ignored.
  Session session{3, [this](const std::string& message, uint64_t) {
                    std::lock_guard<std::mutex> lock(mutex);
                    events.push_back(message);
                    changed.notify_all();
                  }};
  json::Object::Ptr intf;
  json::Object::Ptr protocol;

  // Adds scope, function and, when an instance is given, that instance's "id" to the parameters,
  // then runs the call through processCall and parses the first part of the reply. The success
  // check is EXPECT, not ASSERT, so a failed call still returns its "data" field and the test goes
  // on.
  json::Var data(const std::string& scope, const std::string& function, Params params = {},
                 const json::Object::Ptr& instance = nullptr) {
    params.emplace_back("scope", scope);
    params.emplace_back("function", function);
    if (instance)
      params.emplace_back("id", instance->get("id"));
    const auto reply = json::parse(session.processCall(json::stringify(object(params))).first).extract<json::Object::Ptr>();
    EXPECT_TRUE(reply->getValue<bool>("success")) << function << ": " << json::stringify(reply);
    return reply->get("data");
  }
  // Returns the reply's data as an object: the reference that later calls pass back as "intf",
  // "protocol", "imageData" and so on.
  json::Object::Ptr ref(const std::string& scope, const std::string& function, Params params = {},
                        const json::Object::Ptr& instance = nullptr) {
    return data(scope, function, std::move(params), instance).extract<json::Object::Ptr>();
  }

  // Order matters: list the devices, build an interface, connect it to the single listed device
  // with an exclusive lock, and only then build a Protocol on that interface.
  void SetUp() override {
    // The device as the page lists it.
    const auto devices = data(GetUsbDevicesStore::Name, "getUsbDevices").extract<json::Array::Ptr>();
    ASSERT_EQ(devices->size(), 1u);
    intf = ref(U, "Constructor");
    const auto code = ref(U, "connect", {{"usbDevice", devices->get(0)}, {"exclusiveLock", true}}, intf);
    // connect answers with a value/message pair, and value 0 is the success case.
    ASSERT_EQ(code->getValue<int>("value"), 0) << code->getValue<std::string>("message");
    protocol = ref(P, "Constructor", {{"intf", intf}});
  }
};

// Encodes the image as PNG in memory and returns it in base64, the form that DataStore's
// Constructor takes as b64Data.
std::string pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return Base64::encode(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

} // namespace

TEST_F(UsbPage, ColourSettingsRoundTrip) {
  // The report rate travels under "symmetricKeyType".
  data(P, "setReportRate", {{"symmetricKeyType", 100}}, protocol);
  EXPECT_EQ(data(P, "getReportRate", {}, protocol).convert<int>(), 100);
  data(P, "setBackgroundColor24", {{"backgroundColor24", 0x123456}}, protocol);
  EXPECT_EQ(data(P, "getBackgroundColor24", {}, protocol).convert<int>(), 0x123456);
  const auto sizes = data(P, "getReportSizeCollection", {}, protocol).extract<json::Array::Ptr>();
  // The size is asserted first so that reading element 3 cannot go out of range.
  ASSERT_EQ(sizes->size(), 256u);
  EXPECT_EQ(sizes->getElement<int>(3), 5);

  // A Tablet built on the same interface has its own setters, which use the same parameter keys as
  // Protocol.
  const auto tablet = ref(T, "Constructor", {{"hasIntf", true}, {"intf", intf}});
  data(T, "setReportRate", {{"symmetricKeyType", 50}}, tablet);
  EXPECT_EQ(data(T, "getReportRate", {}, tablet).convert<int>(), 50);
  data(T, "setHandwritingThicknessColor24",
       {{"handwritingThicknessColor24", object({{"penColor", 0xFF0000}, {"penThickness", 2}})}}, tablet);
  const auto pen = ref(T, "getHandwritingThicknessColor24", {}, tablet);
  EXPECT_EQ(pen->getValue<int>("penColor"), 0xFF0000);
  EXPECT_TRUE(data(T, "supportsWrite", {}, tablet).convert<bool>());
}

TEST_F(UsbPage, FullScreenPictureGoesOutInOneBulkWriteAndThroughATablet) {
  // The picture is blue with a red 100x100 square in the top-left corner, so (10,10) reads red and
  // (500,300) reads blue.
  QImage picture(800, 480, QImage::Format_RGB32);
  picture.fill(qRgb(0, 0, 255));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      picture.setPixel(x, y, qRgb(255, 0, 0));
  const auto png = ref(DataStore::Name, "Constructor", {{"b64Data", pngOf(picture)}});
  // With dataStore true the flattened result comes back as a reference, which is passed on as
  // imageData.
  const auto flat = ref(H, "flattenColor24", {{"b64Data", png}, {"screenWidth", 800}, {"screenHeight", 480}, {"dataStore", true}});

  // The start call uses the same encodingMode as the following writeImageCommon.
  data(P, "setStartImageData", {{"encodingMode", 20}}, protocol);
  data(H, "writeImageCommon", {{"protocol", protocol}, {"encodingMode", 20}, {"maxImageBlockSize", 2557}, {"imageData", flat}});
  EXPECT_EQ(device.screen().pixel(10, 10), 0xFF0000u);
  EXPECT_EQ(device.screen().pixel(500, 300), 0x0000FFu);

  // 16-bit blocks of a tablet's own size.
  const std::string colour16 =
      data(H, "flattenColor16", {{"b64Data", png}, {"screenWidth", 800}, {"screenHeight", 480}, {"dataStore", false}})
          .convert<std::string>();
  const auto tablet = ref(T, "Constructor", {{"hasIntf", true}, {"intf", intf}});
  // Clearing to white first shows that the pixels checked below come from this writeImage and not
  // from the earlier upload.
  data(T, "setClearScreen", {}, tablet);
  EXPECT_EQ(device.screen().pixel(10, 10), 0xFFFFFFu);
  data(T, "writeImage", {{"encodingMode", 2}, {"b64Data", colour16}}, tablet);
  // 16-bit colour keeps fewer bits per channel, so low bits are masked off before comparing; red
  // 0xFF becomes 0xF8.
  EXPECT_EQ(device.screen().pixel(10, 10) & 0xF8F8F8u, 0xF80000u);
  EXPECT_EQ(device.screen().pixel(500, 300) & 0xF8F8F8u, 0x0000F8u);
}

TEST_F(UsbPage, KeyGenerationAnswersWithTheTabletsEncryptionStatus) {
  using EC = Inkora::Skrib::Protocol::EncryptionCommand;
  // Each command is turned into JSON with records::toJson and sent through the Protocol's
  // setEncryptionCommand.
  auto send = [&](const EC& command) {
    data(P, "setEncryptionCommand", {{"encryptionCommand", records::toJson(command)}}, protocol);
  };
  // The encryption type is set first, then the exponent, then the modulus.
  send(EC::initializeSetEncryptionType(Inkora::Skrib::Protocol::SymmetricKeyType_AES128,
                                       Inkora::Skrib::Protocol::AsymmetricPaddingType_None,
                                       Inkora::Skrib::Protocol::AsymmetricKeyType_RSA1024));
  const std::vector<uint8_t> exponent{0x01, 0x00, 0x01};
  send(EC::initializeSetParameterBlock(Inkora::Skrib::Protocol::EncryptionCommandParameterBlockIndex_RSAe,
                                       static_cast<uint8_t>(exponent.size()), exponent.data()));
  std::vector<uint8_t> modulus(128, 0xC3);
  modulus.back() = 0xC5;
  // The 128-byte modulus goes out in two 64-byte parameter blocks, at offsets 0 and 64.
  for (size_t offset = 0; offset < modulus.size(); offset += 64)
    send(EC::initializeSetParameterBlock(Inkora::Skrib::Protocol::EncryptionCommandParameterBlockIndex_RSAn, 64,
                                         modulus.data() + offset));

  // The call returns at once with empty data. Its result arrives later as a pushed event whose
  // "ticket" repeats the ticket2 value.
  const auto reply = data(H, "generateSymmetricKeyAndWaitForEncryptionStatus",
                          {{"protocol", protocol}, {"intf", intf}, {"timeout", 1000}, {"sleepBetweenRetries", 50},
                           {"ticket2", "key-1"}});
  EXPECT_TRUE(reply.isEmpty());
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers an event that arrived before the wait began and also guards against
  // spurious wakeups; the wait gives up after 10 s.
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !events.empty(); }));
  const auto event = json::parse(events.front()).extract<json::Object::Ptr>();
  EXPECT_TRUE(event->getValue<bool>("success")) << events.front();
  EXPECT_EQ(event->getValue<std::string>("ticket"), "key-1");
  const auto status = event->getObject("data");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->getValue<int>("lastResultCode"), 0);
  EXPECT_EQ(status->getValue<int>("statusCodeRSAc"), 0);
  EXPECT_EQ(status->getValue<int>("reportId"), 80);
}
