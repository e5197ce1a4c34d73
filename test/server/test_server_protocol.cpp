// The page-visible Protocol, Tablet, ProtocolHelper and SerialProtocol
// classes, called through Session::processCall as the dispatcher does,
// against the virtual serial tablet on a pseudo-terminal.
#include "Base64.hpp"
#include "JsonValue.hpp"
#include "Session.hpp"

#include "support/QuietTablet.hpp"

#include <Inkora/Skrib/SerialProtocol.hpp>
#include <Inkora/Skrib/Virtual/SerialTabletServer.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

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
using Inkora::Skrib::Virtual::SerialTabletServer;
using Inkora::Skrib::Virtual::VirtualTablet;

namespace {

using Params = std::vector<std::pair<std::string, json::Var>>;

// Builds an object by setting each pair in order.
json::Object::Ptr object(const Params& params) {
  json::Object::Ptr o = new json::Object;
  for (const auto& [key, value] : params)
    o->set(key, value);
  return o;
}

// Byte vectors become a JSON array through json::bytes; toBytes converts such a value back.
json::Array::Ptr byteArray(const std::vector<uint8_t>& bytes) { return json::bytes(bytes); }

std::vector<uint8_t> toBytes(const json::Var& value) { return json::to<std::vector<uint8_t>>(value); }

/// A picture file made with Qt.
std::vector<uint8_t> pictureFile(const QImage& image, const char* format) {
  // The image is encoded into an in-memory buffer in the given format. A failed save marks the
  // test failed but still returns whatever bytes were written.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

/// White with a black block in the top-left 16 x 8 pixels.
QImage blockPicture(int width, int height) {
  // RGB32, so each pixel is set directly as a colour.
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      image.setPixel(x, y, qRgb(0, 0, 0));
  return image;
}

/// The messages a session sends its page on its own.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;

  // The sender ignores the id and appends the message under the lock, waking any waitForEvent.
  Session::Sender sender() {
    return [this](const std::string& message, uint64_t) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(message);
      changed.notify_all();
    };
  }
  // Waits up to limit for a first message and parses it. The message stays in events, and nullptr
  // means none came in time.
  json::Object::Ptr waitForEvent(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, limit, [&] { return !events.empty(); }))
      return nullptr;
    return json::parse(events.front()).extract<json::Object::Ptr>();
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
};

/// Calls into a session as the dispatcher makes them.
struct Calls {
  Session& session;

  // Adds scope, function and, for an instance call, the reference's id to the parameters. It then
  // runs processCall on their text and expects every reply to be sent.
  json::Object::Ptr reply(const std::string& scope, const std::string& function, Params params = {},
                          const json::Object::Ptr& instance = nullptr) {
    params.emplace_back("scope", scope);
    params.emplace_back("function", function);
    // Only the id is copied; the scope always comes from the scope argument.
    if (instance)
      params.emplace_back("id", instance->get("id"));
    const auto [text, send] = session.processCall(json::stringify(object(params)));
    EXPECT_TRUE(send);
    return json::parse(text).extract<json::Object::Ptr>();
  }
  /// "data" of a call that must succeed.
  json::Var data(const std::string& scope, const std::string& function, Params params = {},
                 const json::Object::Ptr& instance = nullptr) {
    const auto r = reply(scope, function, std::move(params), instance);
    EXPECT_TRUE(r->getValue<bool>("success")) << function << ": " << json::stringify(r);
    return r->get("data");
  }
  /// "error" of a call that must fail.
  std::string error(const std::string& scope, const std::string& function, Params params = {},
                    const json::Object::Ptr& instance = nullptr) {
    const auto r = reply(scope, function, std::move(params), instance);
    EXPECT_FALSE(r->getValue<bool>("success")) << function;
    return r->has("error") ? r->getValue<std::string>("error") : "";
  }
  json::Object::Ptr ref(const std::string& scope, const std::string& function, Params params = {},
                        const json::Object::Ptr& instance = nullptr) {
    // Reference values are objects, so data is extracted as an object pointer.
    return data(scope, function, std::move(params), instance).extract<json::Object::Ptr>();
  }
  // A DataStore holding the given base64 text, returned as its reference.
  json::Object::Ptr dataStore(const std::string& b64) { return ref(DataStore::Name, "Constructor", {{"b64Data", b64}}); }
};

/// A page: its inbox, its session and the calls it makes.
struct Page : Inbox, Calls {
  // Bases are built before members, so Inbox exists when ownSession takes its sender. Calls only
  // binds a reference to ownSession and uses it after construction.
  Session ownSession{7, sender()};
  Page() : Calls{ownSession} {}
};

// Short names for the scopes of the four page-visible classes.
constexpr const char* P = ProtocolStore::Name;
constexpr const char* T = TabletStore::Name;
constexpr const char* H = ProtocolHelperStore::Name;
constexpr const char* S = SerialInterfaceStore::Name;

/// A page with a serial interface connected to the virtual serial tablet and
/// a protocol object on it.
struct SerialPage : ::testing::Test {
  // Members are built in order: the server takes the virtual tablet, then the page, whose calls
  // reach the tablet through the server's pseudo-terminal.
  VirtualTablet device{Inkora::Skrib::Virtual::findTabletModel(0x00A1), InkoraTest::quietOptions(1000)};
  SerialTabletServer server{device};
  Page page;
  json::Object::Ptr intf;
  json::Object::Ptr protocol;

  void SetUp() override {
    intf = page.ref(S, "Constructor");
    // Connects at 128000 baud with CRC; the reply is an error code object whose value must be 0.
    const auto code = page.data(S, "connect", {{"fileName", server.portPath()}, {"baudRate", 128000}, {"useCrc", true}},
                                intf)
                          .extract<json::Object::Ptr>();
    ASSERT_EQ(code->getValue<int>("value"), 0) << code->getValue<std::string>("message");
    // The protocol object is built on the same interface reference.
    protocol = page.ref(P, "Constructor", {{"intf", intf}});
  }

  json::Object::Ptr tabletWith(const json::Object::Ptr& intf_) {
    // hasIntf true makes the new tablet take over the interface.
    return page.ref(T, "Constructor", {{"hasIntf", true}, {"intf", intf_}});
  }
};

} // namespace

TEST_F(SerialPage, ProtocolReadsTheTabletsIdentityAndState) {
  // The virtual model answers with its name, a 320 x 200 screen and status code 0.
  const auto info = page.data(P, "getInformation", {}, protocol).extract<json::Object::Ptr>();
  EXPECT_EQ(info->getValue<std::string>("modelName"), "SKRIB-S30");
  const auto capability = page.data(P, "getCapability", {}, protocol).extract<json::Object::Ptr>();
  EXPECT_EQ(capability->getValue<int>("screenWidth"), 320);
  EXPECT_EQ(capability->getValue<int>("screenHeight"), 200);
  const auto status = page.data(P, "getStatus", {}, protocol).extract<json::Object::Ptr>();
  EXPECT_EQ(status->getValue<int>("statusCode"), 0);
  // supportsEncryption is a ProtocolHelper function that takes the protocol as a parameter instead
  // of an instance id.
  EXPECT_EQ(page.data(H, "supportsEncryption", {{"protocol", protocol}}).convert<bool>(), true);
}

TEST_F(SerialPage, ProtocolSettersRoundTrip) {
  struct Case {
    const char* setter;
    const char* key;
    json::Var value;
    const char* getter;
  };
  json::Array::Ptr prime = byteArray({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  json::Array::Ptr key = byteArray({16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
  const std::vector<Case> cases{
      {"setUid", "uid", json::Var(0xCAFEF00Du), "getUid"},
      {"setInkingMode", "inkingMode", json::Var(1), "getInkingMode"},
      {"setInkThreshold", "inkThreshold",
       json::Var(object({{"onPressureMark", 300}, {"offPressureMark", 200}})), "getInkThreshold"},
      {"setDHprime", "prime", json::Var(prime), "getDHprime"},
      {"setDHbase", "base", json::Var(byteArray({0, 5})), "getDHbase"},
      {"setHostPublicKey", "hostPublicKey", json::Var(key), "getHostPublicKey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setter);
    // Each setter returns empty data, and the getter's value must equal what was set.
    EXPECT_TRUE(page.data(P, c.setter, {{c.key, c.value}}, protocol).isEmpty());
    const json::Var got = page.data(P, c.getter, {}, protocol);
    // Both values are wrapped as {"v": ...} and stringified, so numbers, objects and byte arrays
    // all compare as text the same way.
    const std::string expected = json::stringify(object({{"v", c.value}}));
    EXPECT_EQ(json::stringify(object({{"v", got}})), expected);
  }
}

TEST_F(SerialPage, ProtocolRefusesWhatThePageGetsWrong) {
  const auto store = page.dataStore("AA==");
  struct Case {
    const char* function;
    Params params;
    std::string error;
  };
  // The bad cases are a DataStore reference in place of an interface, a 2558-byte block refused
  // with an array subscript error, a uid of five billion that exceeds 32 bits, and a prime of 2
  // bytes against 16.
  const std::vector<Case> cases{
      {"rebind", {{"intf", store}}, "ProtocolStore::rebind(): invalid intf"},
      {"setReportRate", {{"reportRate", 100}}, "Can not convert empty value."},
      {"setImageDataBlock", {{"imageDataBlock", Base64::encode(std::vector<uint8_t>(2558, 1))}},
       "invalid array<T, N> subscript"},
      {"setUid", {{"uid", 5000000000.0}}, "Value too large."},
      {"setDHprime", {{"prime", byteArray({1, 2})}}, "Can not convert array of 2 bytes to array of 16 bytes."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(page.error(P, c.function, c.params, protocol), c.error) << c.function;
  // The constructor checks its interface argument the same way.
  EXPECT_EQ(page.error(P, "Constructor", {{"intf", store}}), "ProtocolStore::Constructor(): invalid intf");
  // The protocol still works after the failures.
  EXPECT_EQ(page.data(P, "getStatus", {}, protocol).extract<json::Object::Ptr>()->getValue<int>("statusCode"), 0);
}

TEST_F(SerialPage, RebindMovesAProtocolToAnotherInterface) {
  VirtualTablet other{Inkora::Skrib::Virtual::findTabletModel(0x00A1), InkoraTest::quietOptions(1000)};
  SerialTabletServer otherServer{other};
  const auto intf2 = page.ref(S, "Constructor");
  page.data(S, "connect", {{"fileName", otherServer.portPath()}, {"baudRate", 128000}, {"useCrc", true}}, intf2);
  // After rebind, the protocol drives the second tablet, so uid 77 is set there. After rebinding
  // back, the first tablet reports a different uid, so the value lives in the device and not in
  // the protocol object.
  page.data(P, "rebind", {{"intf", intf2}}, protocol);
  page.data(P, "setUid", {{"uid", 77}}, protocol);
  EXPECT_EQ(page.data(P, "getUid", {}, protocol).convert<int>(), 77);
  page.data(P, "rebind", {{"intf", intf}}, protocol);
  EXPECT_NE(page.data(P, "getUid", {}, protocol).convert<int>(), 77);
}

TEST(ProtocolStatic, EncryptionCommandInitialisersNeedNoInstance) {
  Page page;
  // These static initialisers are called without an instance id, so a page needs no protocol
  // object for them.
  const auto generate = page.data(P, "EncryptionCommand_initializeGenerateSymmetricKey").extract<json::Object::Ptr>();
  EXPECT_EQ(generate->getValue<int>("encryptionCommandNumber"), 5);
  const auto type = page.data(P, "EncryptionCommand_initializeSetEncryptionType",
                              {{"symmetricKeyType", 2}, {"asymmetricPaddingType", 1}, {"asymmetricKeyType", 2}})
                        .extract<json::Object::Ptr>();
  EXPECT_EQ(type->getValue<int>("encryptionCommandNumber"), 1);
  const auto block = page.data(P, "EncryptionCommand_initializeSetParameterBlock",
                               {{"index", 1}, {"data", byteArray({9, 8, 7})}})
                         .extract<json::Object::Ptr>();
  // lengthOrIndex takes the data length, 3 here.
  EXPECT_EQ(block->getValue<int>("lengthOrIndex"), 3);
  EXPECT_EQ(toBytes(block->get("data"))[2], 7);
  const auto get = page.data(P, "EncryptionCommand_initializeGetParameterBlock", {{"index", 2}, {"offset", 64}})
                       .extract<json::Object::Ptr>();
  EXPECT_EQ(get->getValue<int>("encryptionCommandNumber"), 4);
  // 256 bytes must not pass as a length of 0.
  EXPECT_EQ(page.error(P, "EncryptionCommand_initializeSetParameterBlock",
                       {{"index", 1}, {"data", byteArray(std::vector<uint8_t>(256, 1))}}),
            "initializeSetParameterBlock: length exceeds 64");
}

TEST_F(SerialPage, TabletTakesTheInterfaceAndDetachGivesItBackUnderANewId) {
  // Constructing the tablet moves the interface out of its store, so the old reference no longer
  // finds it.
  const auto tablet = tabletWith(intf);
  EXPECT_EQ(page.error(S, "isConnected", {}, intf), "Inkora.Skrib.SerialInterface instance not found");
  // The protocol object only referred to the interface: it still reaches it.
  EXPECT_EQ(page.data(P, "getStatus", {}, protocol).extract<json::Object::Ptr>()->getValue<int>("statusCode"), 0);

  const auto info = page.data(T, "getInformation", {}, tablet).extract<json::Object::Ptr>();
  EXPECT_EQ(info->getValue<std::string>("modelName"), "SKRIB-S30");
  page.data(T, "setInkThreshold", {{"inkThreshold", object({{"onPressureMark", 21}, {"offPressureMark", 20}})}},
            tablet);
  EXPECT_EQ(page.data(T, "getInkThreshold", {}, tablet).extract<json::Object::Ptr>()->getValue<int>("onPressureMark"),
            21);
  // getReportCountLengths replies with an object holding the return value and the 256-entry array,
  // not a value under the function's own name.
  const auto lengths = page.data(T, "getReportCountLengths", {}, tablet).extract<json::Object::Ptr>();
  EXPECT_TRUE(lengths->has("return"));
  EXPECT_FALSE(lengths->has("getReportCountLengths"));
  EXPECT_EQ(lengths->getArray("reportCountLengths")->size(), 256u);
  EXPECT_EQ(page.data(T, "getProductId", {}, tablet).convert<int>(), 0x00A1);
  EXPECT_FALSE(page.data(T, "empty", {}, tablet).convert<bool>());

  // detach hands the interface back as a new store entry with a different id, still connected. It
  // leaves the tablet empty, so its interface calls fail.
  const auto back = page.data(T, "detach", {}, tablet).extract<json::Object::Ptr>();
  EXPECT_EQ(back->getValue<std::string>("scope"), S);
  EXPECT_NE(back->getValue<std::string>("id"), intf->getValue<std::string>("id"));
  EXPECT_TRUE(page.data(S, "isConnected", {}, back).convert<bool>());
  EXPECT_TRUE(page.data(T, "empty", {}, tablet).convert<bool>());
  EXPECT_EQ(page.error(T, "getStatus", {}, tablet), "interface object has not been set");
  EXPECT_EQ(page.error(T, "detach", {}, tablet), "interface object has not been set");

  // Attach moves it again; a second attach over it is refused and loses nothing.
  page.data(T, "attach", {{"intf", back}}, tablet);
  EXPECT_EQ(page.error(S, "isConnected", {}, back), "Inkora.Skrib.SerialInterface instance not found");
  const auto spare = page.ref(S, "Constructor");
  // The refused attach leaves spare in its store, still unconnected, and the tablet keeps its own
  // interface.
  EXPECT_EQ(page.error(T, "attach", {{"intf", spare}}, tablet), "tablet already has an interface; detach it first");
  EXPECT_FALSE(page.data(S, "isConnected", {}, spare).convert<bool>());
  EXPECT_TRUE(page.data(T, "isConnected", {}, tablet).convert<bool>());
}

TEST_F(SerialPage, TabletArgumentErrors) {
  // With hasIntf false, the intf argument is accepted even as the number 12, and the tablet starts
  // empty.
  const auto empty = page.ref(T, "Constructor", {{"hasIntf", false}, {"intf", 12}});
  EXPECT_EQ(page.error(T, "getStatus", {}, empty), "interface object has not been set");
  EXPECT_EQ(page.error(T, "getReportCountLengths", {}, empty), "interface object has not been set");
  const auto store = page.dataStore("AA==");
  // A reference of any class other than the three interface classes is refused, both when
  // constructing and when attaching.
  EXPECT_EQ(page.error(T, "Constructor", {{"hasIntf", true}, {"intf", store}}),
            "intf argument is not a UsbInterface, TlsInterface or SerialInterface");
  EXPECT_EQ(page.error(T, "attach", {{"intf", protocol}}, empty),
            "intf argument is not a UsbInterface, TlsInterface or SerialInterface");
  // A proxy reference that names nothing: the interface stays where it is.
  const json::Object::Ptr noProxy = object({{"scope", "Inkora.Skrib.EncryptionHandler"}, {"id", "1"}});
  // The handler lookup fails before the interface is taken, so intf stays connected in its store.
  EXPECT_EQ(page.error(T, "Constructor", {{"hasIntf", true}, {"intf", intf}, {"encryptionHandler", noProxy}}),
            "Inkora.Skrib.EncryptionHandler instance not found");
  EXPECT_TRUE(page.data(S, "isConnected", {}, intf).convert<bool>());
  // A number where the base64 text belongs is refused.
  EXPECT_EQ(page.error(T, "writeImage", {{"encodingMode", 0}, {"b64Data", 5}}, empty), "b64Data invalid argument");
}

TEST_F(SerialPage, AFailedAttachLeavesTheInterfaceAliveForItsProtocol) {
  // With the tablet unplugged, building a tablet on the interface fails.
  server.unplug();
  EXPECT_FALSE(page.error(T, "Constructor", {{"hasIntf", true}, {"intf", intf}}).empty());
  // The protocol object refers to the same interface: it must still exist
  // (and report the lost tablet) rather than dangle.
  EXPECT_FALSE(page.error(P, "getStatus", {}, protocol).empty());
}

TEST_F(SerialPage, PngFromADataStoreIsFlattenedAndUploaded) {
  // A 320 x 200 PNG with the 16 x 8 block, held in a DataStore. With dataStore true, the result
  // comes back as another DataStore reference.
  const auto png = page.dataStore(Base64::encode(pictureFile(blockPicture(320, 200), "PNG")));
  const auto flat = page.ref(H, "flattenMonochrome",
                             {{"b64Data", png}, {"screenWidth", 320}, {"screenHeight", 200}, {"dataStore", true}});
  ASSERT_EQ(flat->getValue<std::string>("scope"), DataStore::Name);
  const std::string text = page.data(DataStore::Name, "getData", {}, flat).convert<std::string>();
  // CR LF after every 72 characters.
  ASSERT_GT(text.size(), 74u);
  EXPECT_EQ(text.substr(72, 2), "\r\n");
  EXPECT_EQ(text.find("\r\n"), 72u);
  const std::vector<uint8_t> bytes = Base64::decode(text);
  // Monochrome packs 8 pixels per byte: 320 / 8 = 40 bytes per row, times 200 rows.
  ASSERT_EQ(bytes.size(), 40u * 200u);
  EXPECT_EQ(bytes[0], 0x00); // ink
  // Byte 0 covers pixels 0 to 7 of the block, ink as 0x00; byte 2 covers pixels 16 to 23, which
  // are already white.
  EXPECT_EQ(bytes[2], 0xFF);

  // The bridge's own data phase: start, blocks, end, no waits.
  page.data(P, "setStartImageData", {{"encodingMode", 0}}, protocol);
  // The flattened image is passed as its DataStore reference and sent in blocks of at most 253
  // bytes.
  page.data(H, "writeImageCommon",
            {{"protocol", protocol}, {"encodingMode", 0}, {"maxImageBlockSize", 253}, {"imageData", flat}});
  // Pixel (3, 3) lies in the black block, and (30, 30) lies outside it.
  EXPECT_EQ(device.screen().pixel(3, 3), 0x000000u);
  EXPECT_EQ(device.screen().pixel(30, 30), 0xFFFFFFu);

  // The same picture as a base64 string through a tablet.
  const auto tablet = tabletWith(intf);
  page.data(P, "setClearScreen", {}, protocol);
  EXPECT_EQ(device.screen().pixel(3, 3), 0xFFFFFFu);
  // writeImage takes the same base64 text, line breaks included, and redraws the block after the
  // clear.
  page.data(T, "writeImage", {{"encodingMode", 0}, {"b64Data", text}}, tablet);
  EXPECT_EQ(device.screen().pixel(3, 3), 0x000000u);
}

TEST_F(SerialPage, WriteImageCommonChecksBlockSizesBeforeSending) {
  // 3000 bytes of 0xFF, sent after the start of image data.
  const std::string image = Base64::encode(std::vector<uint8_t>(3000, 0xFF));
  page.data(P, "setStartImageData", {{"encodingMode", 0}}, protocol);
  // A block size of 2558 is refused with an array subscript error, while 0 and a non-text
  // imageData are refused by their own checks.
  EXPECT_EQ(page.error(H, "writeImageCommon",
                       {{"protocol", protocol}, {"encodingMode", 0}, {"maxImageBlockSize", 2558}, {"imageData", image}}),
            "invalid array<T, N> subscript");
  EXPECT_EQ(page.error(H, "writeImageCommon",
                       {{"protocol", protocol}, {"encodingMode", 0}, {"maxImageBlockSize", 0}, {"imageData", image}}),
            "maxImageBlockSize must not be 0");
  EXPECT_EQ(page.error(H, "writeImageCommon",
                       {{"protocol", protocol}, {"encodingMode", 0}, {"maxImageBlockSize", 253}, {"imageData", true}}),
            "imageData invalid argument");
  // Nothing was sent: the tablet still waits for image data.
  EXPECT_EQ(page.data(P, "getStatus", {}, protocol).extract<json::Object::Ptr>()->getValue<int>("statusCode"), 1);
  // 100000 retries with 1000 between them add up past the 60 s bound that writeRomImage enforces.
  EXPECT_EQ(page.error(H, "writeRomImage",
                       {{"protocol", protocol},
                        {"romStartImageData", object({{"operationMode", 4}, {"encodingMode", 0}, {"imageType", false},
                                                      {"imageNumber", 1}, {"data", byteArray({0, 0, 0})}})},
                        {"maxImageBlockSize", 253},
                        {"imageData", image},
                        {"retries", 100000},
                        {"sleepBetweenRetries", 1000}}),
            "retries and sleepBetweenRetries wait longer than 60 s");
}

TEST_F(SerialPage, KeyGenerationAnswersLaterWithTicket2) {
  // A protocol reference where an interface belongs is refused at once.
  EXPECT_EQ(page.error(H, "generateSymmetricKeyAndWaitForEncryptionStatus",
                       {{"protocol", protocol}, {"intf", protocol}, {"timeout", 100}, {"sleepBetweenRetries", 10},
                        {"ticket2", 1}}),
            "intf argument is not a Inkora.Skrib.UsbInterface or Inkora.Skrib.SerialInterface");
  // The call itself answers at once with success and its ticket "t1". The outcome of key
  // generation follows later through the sender, with ticket2 as its ticket.
  const auto r = page.reply(H, "generateSymmetricKeyAndWaitForEncryptionStatus",
                            {{"protocol", protocol}, {"intf", intf}, {"timeout", 100}, {"sleepBetweenRetries", 10},
                             {"ticket2", object({{"k", 7}})}, {"ticket", "t1"}});
  EXPECT_TRUE(r->getValue<bool>("success"));
  EXPECT_EQ(r->getValue<std::string>("ticket"), "t1");
  // The serial model has no encryption command: the later answer says so.
  const auto event = page.waitForEvent(10s);
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->getValue<bool>("success"));
  EXPECT_EQ(event->getValue<std::string>("error"), "set_error");
  EXPECT_TRUE(event->get("data").isEmpty());
  EXPECT_EQ(event->getObject("ticket")->getValue<int>("k"), 7);
}

TEST(KeyGeneration, TheSessionWaitsForItsThreadsWhenItEnds) {
  VirtualTablet device{Inkora::Skrib::Virtual::findTabletModel(0x00A1), InkoraTest::quietOptions(1000)};
  SerialTabletServer server{device};
  Inbox inbox;
  {
    // The session lives only in this block, so it ends before the checks that follow.
    Session session(1, inbox.sender());
    Calls page{session};
    const auto intf = page.ref(S, "Constructor");
    page.data(S, "connect", {{"fileName", server.portPath()}, {"baudRate", 128000}, {"useCrc", true}}, intf);
    const auto protocol = page.ref(P, "Constructor", {{"intf", intf}});
    // The tablet stays busy (Image state): each status wait runs all its retries.
    page.data(P, "setStartImageData", {{"encodingMode", 0}}, protocol);
    const Params generate{{"protocol", protocol}, {"intf", intf}, {"timeout", 1000}, {"sleepBetweenRetries", 50}};
    // MaxKeyGenerations calls are accepted, and one more is refused while they all still run.
    for (size_t i = 0; i < ProtocolHelperStore::MaxKeyGenerations; ++i)
      page.data(H, "generateSymmetricKeyAndWaitForEncryptionStatus", generate);
    EXPECT_EQ(page.error(H, "generateSymmetricKeyAndWaitForEncryptionStatus", generate),
              "too many key generations in progress");
    // No answer has come yet when the session ends.
    EXPECT_EQ(inbox.size(), 0u);
  }
  // The session's end waited for every generation thread, so all answers are in and each is a
  // timeout. The events are read without the lock because no thread is left to write them.
  ASSERT_EQ(inbox.size(), ProtocolHelperStore::MaxKeyGenerations);
  for (const auto& text : inbox.events)
    EXPECT_EQ(json::parse(text).extract<json::Object::Ptr>()->getValue<std::string>("error"), "timeout_error");
}

TEST(ProtocolHelperImages, ConversionsAndTheirLimits) {
  // Picture conversions need no tablet; the helper works on the decoded file alone.
  Page page;
  const std::string png = Base64::encode(pictureFile(blockPicture(200, 100), "PNG"));
  // Fit: 200 x 100 on 320 x 200 becomes 320 x 160 at y = 20 on a 0x00 canvas.
  const std::string fitted = page.data(H, "resizeAndFlatten",
                                       {{"b64Data", png}, {"offsetX", 0}, {"offsetY", 0}, {"bitmapWidth", 0},
                                        {"bitmapHeight", 0}, {"screenWidth", 320}, {"screenHeight", 200},
                                        {"encodingMode", 4}, {"scale", 1}, {"backgroundColor", false}, {"clip", 0},
                                        {"dataStore", false}})
                                 .convert<std::string>();
  // encodingMode 4 yields 3 bytes per pixel for the whole 320 x 200 screen.
  const std::vector<uint8_t> rgb = Base64::decode(fitted);
  ASSERT_EQ(rgb.size(), 320u * 200u * 3u);
  // The first byte of each pixel stands for it, at offset (y * 320 + x) * 3.
  auto pixel = [&](int x, int y) { return rgb[(size_t(y) * 320 + size_t(x)) * 3]; };
  EXPECT_EQ(pixel(100, 10), 0x00);  // canvas
  EXPECT_EQ(pixel(100, 100), 0xFF); // white picture
  // Scaled by 1.6, the 16 x 8 block covers about 0 to 25 in x and 20 to 32 in y, so (5, 25) is
  // black. (100, 10) lies in the top margin above y = 20.
  EXPECT_EQ(pixel(5, 25), 0x00);    // the block, scaled
  // A part of the picture: the block alone, stretched over the screen.
  const std::string part = page.data(H, "resizeAndFlatten",
                                     {{"b64Data", png}, {"offsetX", 0}, {"offsetY", 0}, {"bitmapWidth", 16},
                                      {"bitmapHeight", 8}, {"screenWidth", 32}, {"screenHeight", 16},
                                      {"encodingMode", 0}, {"scale", 0}, {"backgroundColor", true}, {"clip", 0},
                                      {"dataStore", false}})
                               .convert<std::string>();
  // At encoding mode 0, the 32 x 16 screen packs to 4 bytes per row, 64 bytes in all, every one
  // ink since the area is the black block.
  EXPECT_EQ(Base64::decode(part), std::vector<uint8_t>(4u * 16u, 0x00));

  // JPEG and BMP decode too (no application object).
  for (const char* format : {"JPEG", "BMP"}) {
    // flattenColor16 gives 2 bytes per pixel. Pixel 0 is in the block, and pixel 19, at byte 38,
    // is outside it.
    const std::string file = Base64::encode(pictureFile(blockPicture(20, 10), format));
    const auto bytes = Base64::decode(
        page.data(H, "flattenColor16", {{"b64Data", file}, {"screenWidth", 20}, {"screenHeight", 10}, {"dataStore", false}})
            .convert<std::string>());
    ASSERT_EQ(bytes.size(), 20u * 10u * 2u) << format;
    EXPECT_EQ(bytes[0], 0x00) << format;
    EXPECT_EQ(bytes[2 * 19], 0xFF) << format;
  }

  struct Case {
    const char* function;
    Params params;
    std::string error;
  };
  // 5000 x 4000 = 20,000,000 pixels, above the 16,777,216 allowed.
  QImage huge(5000, 4000, QImage::Format_Mono);
  huge.fill(0);
  const std::string hugePng = Base64::encode(pictureFile(huge, "PNG"));
  // A 65535 x 65535 screen exceeds the same pixel limit, and an offset of 500 lies outside the
  // 200-pixel-wide picture. The GIF header is not one of the three accepted formats.
  const std::vector<Case> cases{
      {"flattenMonochrome", {{"b64Data", 5}}, "b64Data invalid argument"},
      {"flattenColor24", {{"b64Data", Base64::encode(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1, 2, 3})}},
       "picture is not a PNG, JPEG or BMP file"},
      {"flattenColor24", {{"b64Data", "not base64!"}}, "invalid base64 data"},
      {"flattenColor24", {{"b64Data", hugePng}}, "picture is too large: 5000x4000 pixels, at most 16777216 allowed"},
      {"flattenColor24", {{"b64Data", png}, {"screenWidth", 0}}, "screen size must be 1 to 16777216 pixels"},
      {"flattenColor24", {{"b64Data", png}, {"screenWidth", 65535}, {"screenHeight", 65535}},
       "screen size must be 1 to 16777216 pixels"},
      {"resizeAndFlatten", {{"offsetX", 500}, {"encodingMode", 4}}, "bitmap area lies outside the picture"},
      {"resizeAndFlatten", {{"encodingMode", 3}}, "invalid value for EncodingMode"},
  };
  for (const Case& c : cases) {
    // Defaults for every function. Each case overwrites only the keys it names, so a case key
    // absent here would be dropped.
    Params params{{"b64Data", png},       {"screenWidth", 20}, {"screenHeight", 10}, {"dataStore", false},
                  {"offsetX", 0},         {"offsetY", 0},      {"bitmapWidth", 0},   {"bitmapHeight", 0},
                  {"encodingMode", 0},    {"scale", 1},        {"backgroundColor", true}, {"clip", 0}};
    for (const auto& [key, value] : c.params)
      for (auto& param : params)
        if (param.first == key)
          param.second = value;
    EXPECT_EQ(page.error(H, c.function, params), c.error) << c.function;
  }
}

TEST(ProtocolHelperStatic, StatusAndEncodingRules) {
  Page page;
  // statusCanSend decides from the status code, report id and direction; report 1 with 0x100 is
  // refused as a combination.
  EXPECT_TRUE(page.data(H, "statusCanSend", {{"statusCode", 2}, {"reportId", 22}, {"opDirection", 0x200}}).convert<bool>());
  EXPECT_FALSE(page.data(H, "statusCanSend", {{"statusCode", 0}, {"reportId", 22}, {"opDirection", 0x200}}).convert<bool>());
  EXPECT_EQ(page.error(H, "statusCanSend", {{"statusCode", 0}, {"reportId", 1}, {"opDirection", 0x100}}),
            "combination of reportId and opDirection is invalid");
  EXPECT_EQ(page.data(H, "simulateEncodingFlag", {{"idProduct", 0xA5}, {"encodingFlag", 0}}).convert<int>(), 0x0F);
  EXPECT_TRUE(page.data(H, "encodingFlagSupportsColor", {{"encodingFlag", 6}}).convert<bool>());
  EXPECT_FALSE(page.data(H, "supportsEncryption_DHprime", {{"dhPrime", byteArray(std::vector<uint8_t>(16, 0))}})
                   .convert<bool>());
}

TEST(SerialProtocolStatic, FramesAsTheSdkDoes) {
  Page page;
  constexpr const char* SP = SerialProtocolStore::Name;
  const std::vector<uint8_t> report{0x03, 0x00, 0x01, 0x02, 0x03};
  const auto frame = toBytes(page.data(SP, "encodeReport", {{"useCrc", true}, {"report", byteArray(report)}}));
  // The store's encodeReport must give the same frame as the SDK function called directly.
  EXPECT_EQ(frame, Inkora::Skrib::SerialProtocol::encodeReport(report.data(), report.data() + report.size(), true));
  EXPECT_EQ(page.data(SP, "getHeaderLength").convert<int>(), 2);
  EXPECT_TRUE(page.data(SP, "isStartReport", {{"byte", frame[0]}}).convert<bool>());
  EXPECT_TRUE(page.data(SP, "decodeHasCrc", {{"header1", frame[0]}}).convert<bool>());
  const int length = page.data(SP, "decodeEncodedDataLength", {{"header1", frame[0]}, {"header2", frame[1]}}).convert<int>();
  // The header is 2 bytes, so the encoded length is the frame minus its header.
  EXPECT_EQ(length, int(frame.size()) - 2);
  EXPECT_EQ(page.data(SP, "calcEncodedDataLength", {{"useCrc", true}, {"length", 5}}).convert<int>(), length);
  const auto header = toBytes(page.data(SP, "encodeHeader",
                                        {{"useCrc", true}, {"encodedDataLength", length}, {"encodedData", byteArray({})}}));
  // encodeHeader with that length rebuilds the first 2 bytes of the frame.
  EXPECT_EQ(header, std::vector<uint8_t>(frame.begin(), frame.begin() + 2));
  const auto decoded =
      toBytes(page.data(SP, "decodeData", {{"data", byteArray(std::vector<uint8_t>(frame.begin() + 2, frame.end()))}}));
  // Decoding the body and then checking and removing the CRC gives back the original report, with
  // a true flag under the function's own name.
  const auto checked = page.data(SP, "checkCrcAndRemove", {{"container", byteArray(decoded)}}).extract<json::Object::Ptr>();
  EXPECT_TRUE(checked->getValue<bool>("checkCrcAndRemove"));
  EXPECT_EQ(toBytes(checked->get("container")), report);
  // Lengths that are too large fail with the function's name as error text: 8000 for the length
  // calculation, 9000 for the header.
  EXPECT_EQ(page.error(SP, "calcEncodedDataLength", {{"useCrc", false}, {"length", 8000}}), "getEncodedLength");
  EXPECT_EQ(page.error(SP, "encodeHeader", {{"useCrc", false}, {"encodedDataLength", 9000}, {"encodedData", byteArray({})}}),
            "encodeHeader");
}
