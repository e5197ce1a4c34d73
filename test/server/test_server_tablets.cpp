// Tablets through the real server process, as a page uses them: serial on
// a pseudo-terminal, a USB colour tablet and a TLS tablet, each from the
// virtual tablet; encryption keys held only by this test's page client.
#include "PageClient.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <map>
#include <optional>
#include <thread>

using namespace InkoraTest;
using namespace std::chrono_literals;

namespace {

std::string ref(const Poco::JSON::Object::Ptr& reply) { return toText(reply->getObject("data")); }

std::string tmpPath(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-" + std::to_string(::getpid());
}

/// A serial virtual tablet on a pseudo-terminal reached through a link.
struct SerialTablet {
  std::string link = tmpPath("inkora-serial-tablet");
  std::unique_ptr<ChildProcess> process;
  explicit SerialTablet(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"serial", "--link", link};
    args.insert(args.end(), extra.begin(), extra.end());
    process = std::make_unique<ChildProcess>(INKORA_VIRTUAL_TABLET, args);
    for (int i = 0; i < 200 && !std::filesystem::exists(link); ++i)
      std::this_thread::sleep_for(20ms);
  }
};

size_t penRecords(const std::vector<Poco::JSON::Object::Ptr>& events, int reportId) {
  size_t n = 0;
  for (const auto& e : events)
    n += e->getValue<int>("reportId") == reportId;
  return n;
}

/// Pen records of any kind (plain or encrypted, with or without options).
size_t anyPenRecords(const std::vector<Poco::JSON::Object::Ptr>& events) {
  size_t n = 0;
  for (const int id : {1, 48, 52, 16, 49, 51})
    n += penRecords(events, id);
  return n;
}

std::string reportIds(const std::vector<Poco::JSON::Object::Ptr>& events) {
  std::map<int, int> counts;
  for (const auto& e : events)
    ++counts[e->getValue<int>("reportId")];
  std::string text;
  for (const auto& [id, n] : counts)
    text += std::to_string(id) + ":" + std::to_string(n) + " ";
  return text;
}

size_t removals(const std::vector<Poco::JSON::Object::Ptr>& events) { return penRecords(events, 257); }

/// A prompt picture as a page would send it: PNG bytes in base64.
std::string promptPng(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(QPen(Qt::blue, 4));
  painter.drawRect(20, 20, width - 40, height - 40);
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toBase64().toStdString();
}

/// Connects a tablet through the page client and runs a capture: the
/// tablet's information, a prompt picture, reporting, a signature.
struct Capture {
  explicit Capture(PageClient& client) : page(client) {}
  PageClient& page;
  std::string tablet;
  std::string forwarder;
  uint64_t stream = 77;

  void run(const std::string& intf, const std::string& handlers, bool tabletDecrypt, uint32_t sessionId,
           size_t wantPens, int penReportId) {
    tablet = ref(page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"Constructor","hasIntf":true,"intf":)" + intf +
                           handlers + "}"));
    const auto information = page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"getInformation","id":)" +
                                       idOf(tablet) + "}");
    EXPECT_FALSE(information->getObject("data")->getValue<std::string>("modelName").empty());
    const auto capability = page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"getCapability","id":)" +
                                      idOf(tablet) + "}")->getObject("data");
    const int width = capability->getValue<int>("screenWidth");
    const int height = capability->getValue<int>("screenHeight");

    // The prompt: a PNG kept in a DataStore, flattened for the screen and
    // written through the tablet.
    const auto store = ref(page.call(R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":")" +
                                     promptPng(width, height) + "\"}"));
    const bool colour = page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper","function":"encodingFlagSupportsColor","encodingFlag":)" +
                                  std::to_string(capability->getValue<int>("encodingFlag")) + "}")
                            ->getValue<bool>("data");
    const int encodingMode = colour ? 4 : 0; // 24-bit or 1-bit raw
    const std::string flatten = colour ? "flattenColor24" : "flattenMonochrome";
    const auto screen = ref(page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper","function":")" + flatten +
                                      R"(","b64Data":)" + store + R"(,"screenWidth":)" + std::to_string(width) +
                                      R"(,"screenHeight":)" + std::to_string(height) + R"(,"dataStore":true})"));
    page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"writeImage","id":)" + idOf(tablet) +
              R"(,"encodingMode":)" + std::to_string(encodingMode) + R"(,"b64Data":)" + screen + "}");

    forwarder = ref(page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper.ReportHandler","function":"startReporting","interfaceQueueHolder":)" +
                              tablet + R"(,"tabletDecrypt":)" + (tabletDecrypt ? "true" : "false") +
                              R"(,"streamId":)" + std::to_string(stream) + "}"));
    page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"startCapture","id":)" + idOf(tablet) +
              R"(,"sessionId":)" + std::to_string(sessionId) + "}");
    EXPECT_TRUE(page.pumpUntil([&] { return penRecords(page.events[stream], penReportId) >= wantPens; }, 30s))
        << "events by report id: " << reportIds(page.events[stream]);
  }

  void finish() {
    page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"endCapture","id":)" + idOf(tablet) + "}");
    page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper.ReportHandler","function":"stopReporting","id":)" +
              idOf(forwarder) + "}");
    page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"disconnect","id":)" + idOf(tablet) + "}");
  }

  static std::string idOf(const std::string& reference) {
    return "\"" + parseJson(reference)->getValue<std::string>("id") + "\"";
  }
};

} // namespace

TEST(ServerTablets, SerialDiffieHellmanCaptureWithKeysInThePage) {
  SerialTablet tablet;
  ServerProcess server;
  PageClient page(server, 3);
  const auto ports = page.call(R"({"scope":"Inkora.Skrib.GetSerialPorts","function":"getSerialPorts"})");
  EXPECT_TRUE(ports->getArray("data"));
  const auto intf = ref(page.call(R"({"scope":"Inkora.Skrib.SerialInterface","function":"Constructor"})"));
  const auto connected = page.call(R"({"scope":"Inkora.Skrib.SerialInterface","function":"connect","id":)" +
                                   Capture::idOf(intf) + R"(,"fileName":")" + tablet.link +
                                   R"(","baudRate":128000,"useCrc":true})");
  ASSERT_EQ(connected->getObject("data")->getValue<int>("value"), 0);
  const auto handler = ref(page.call(R"({"scope":"Inkora.Skrib.EncryptionHandler","function":"Constructor","streamId":9})"));

  Capture capture(page);
  capture.run(intf, R"(,"encryptionHandler":)" + handler, true, 0xC0FFEE, 40, 16);
  EXPECT_GT(page.callbacks["generateHostPublicKey"], 0);
  EXPECT_GT(page.callbacks["decrypt"], 0);
  // Every encrypted record follows its decrypted block and carries the
  // capture's session id and plausible samples.
  const auto& events = page.events[capture.stream];
  EXPECT_GT(penRecords(events, 256), 0u);
  bool inked = false;
  for (const auto& e : events) {
    if (e->getValue<int>("reportId") != 16)
      continue;
    EXPECT_EQ(e->getValue<uint32_t>("sessionId"), 0xC0FFEEu);
    for (unsigned i = 0; i < 2; ++i) {
      const auto pen = e->getArray("penData")->getObject(i);
      EXPECT_LE(pen->getValue<int>("rdy"), 1);
      inked = inked || pen->getValue<int>("pressure") > 0;
    }
  }
  EXPECT_TRUE(inked);
  EXPECT_TRUE(page.errorEvents.empty());

  // The port hangs up: one removal event.
  ::kill(tablet.process->pid(), SIGUSR2);
  EXPECT_TRUE(page.pumpUntil([&] { return removals(page.events[capture.stream]) > 0; }, 20s));
  page.pumpUntil([] { return false; }, 500ms);
  EXPECT_EQ(removals(page.events[capture.stream]), 1u);
}

TEST(ServerTablets, UsbRsaCaptureAndUnplugEndsEveryForwarderOnce) {
  ServerProcess server("", {INKORA_VIRTUAL_TABLET, "usb", "--"});
  PageClient page(server, 4);
  const auto devices = page.call(R"({"scope":"Inkora.Skrib.GetUsbDevices","function":"getUsbDevices"})")->getArray("data");
  ASSERT_EQ(devices->size(), 1u);
  const auto intf = ref(page.call(R"({"scope":"Inkora.Skrib.UsbInterface","function":"Constructor"})"));
  const auto connected = page.call(R"({"scope":"Inkora.Skrib.UsbInterface","function":"connect","id":)" +
                                   Capture::idOf(intf) + R"(,"usbDevice":)" + toText(devices->getObject(0)) +
                                   R"(,"exclusiveLock":true})");
  ASSERT_EQ(connected->getObject("data")->getValue<int>("value"), 0);
  const auto handler = ref(page.call(R"({"scope":"Inkora.Skrib.EncryptionHandler2","function":"Constructor","streamId":10})"));

  Capture capture(page);
  capture.run(intf, R"(,"encryptionHandler2":)" + handler, true, 0x1234, 40, 16);
  EXPECT_GT(page.callbacks["generatePublicKey"], 0);
  EXPECT_GT(page.callbacks["computeSessionKey"], 0);
  for (const auto& e : page.events[capture.stream]) {
    if (e->getValue<int>("reportId") == 16) {
      EXPECT_EQ(e->getValue<uint32_t>("sessionId"), 0x1234u);
    }
  }

  // A second forwarder on the same tablet; then the tablet is pulled.
  const uint64_t second = 78;
  page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper.ReportHandler","function":"startReporting","interfaceQueueHolder":)" +
            capture.tablet + R"(,"tabletDecrypt":false,"streamId":78})");
  ::kill(server.process().pid(), SIGUSR2);
  EXPECT_TRUE(page.pumpUntil([&] { return removals(page.events[capture.stream]) && removals(page.events[second]); }, 20s));
  page.pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(removals(page.events[capture.stream]), 1u);
  EXPECT_EQ(removals(page.events[second]), 1u);
  // Stopping an ended forwarder still works.
  page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper.ReportHandler","function":"stopReporting","id":)" +
            Capture::idOf(capture.forwarder) + "}");
}

TEST(ServerTablets, TlsTabletCapture) {
  ServerProcess server("", {INKORA_VIRTUAL_TABLET, "tls", "--"});
  PageClient page(server, 5);
  const auto devices = page.call(R"({"scope":"Inkora.Skrib.GetTlsDevices","function":"getTlsDevices"})")->getArray("data");
  ASSERT_EQ(devices->size(), 1u);
  const std::string deviceName = devices->getObject(0)->getValue<std::string>("deviceName");
  const auto intf = ref(page.call(R"({"scope":"Inkora.Skrib.TlsInterface","function":"Constructor"})"));
  const std::string id = Capture::idOf(intf);
  EXPECT_EQ(page.tryCall(R"({"scope":"Inkora.Skrib.TlsInterface","function":"queueNotifyAll","id":)" + id + "}")
                ->getValue<std::string>("error"),
            "invalid unordered_map<K, T> key");
  const auto connected = page.call(R"({"scope":"Inkora.Skrib.TlsInterface","function":"connect","id":)" + id +
                                   R"(,"fileName":")" + deviceName + R"(","connectOption":2})");
  ASSERT_EQ(connected->getObject("data")->getValue<int>("value"), 0);

  // A protocol on the TLS interface; reports walked in TLS framing.
  const auto protocol = ref(page.call(R"({"scope":"Inkora.Skrib.Protocol","function":"Constructor","intf":)" + intf + "}"));
  const auto information = page.call(R"({"scope":"Inkora.Skrib.Protocol","function":"getInformation","id":)" +
                                     Capture::idOf(protocol) + "}");
  EXPECT_FALSE(information->getObject("data")->getValue<std::string>("modelName").empty());
  const uint64_t stream = 31;
  const auto forwarder = ref(page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper.ReportHandler","function":"startReporting","interfaceQueueHolder":)" +
                                       intf + R"(,"tabletDecrypt":false,"streamId":31})"));
  page.call(R"({"scope":"Inkora.Skrib.Protocol","function":"setInkingMode","id":)" + Capture::idOf(protocol) +
            R"(,"inkingMode":1})");
  ::kill(server.process().pid(), SIGUSR1); // sign now
  EXPECT_TRUE(page.pumpUntil([&] { return anyPenRecords(page.events[stream]) >= 40; }, 30s))
      << "events by report id: " << reportIds(page.events[stream]);
  // A tablet made with the TLS reference takes the instance out of its store.
  // Its capture runs the RSA exchange with the page's handler; the key
  // exchange's status arrives inside a TLS packet, and the pen data stay
  // plain samples (the TLS session protects them).
  const auto handler = ref(page.call(R"({"scope":"Inkora.Skrib.EncryptionHandler2","function":"Constructor","streamId":12})"));
  const auto tablet = ref(page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"Constructor","hasIntf":true,"intf":)" +
                                    intf + R"(,"encryptionHandler2":)" + handler + "}"));
  EXPECT_EQ(page.tryCall(R"({"scope":"Inkora.Skrib.TlsInterface","function":"isConnected","id":)" + id + "}")
                ->getValue<std::string>("error"),
            "Inkora.Skrib.TlsInterface instance not found");
  const size_t before = penRecords(page.events[stream], 52);
  page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"startCapture","id":)" + Capture::idOf(tablet) +
            R"(,"sessionId":5})");
  EXPECT_GT(page.callbacks["generatePublicKey"], 0);
  EXPECT_GT(page.callbacks["computeSessionKey"], 0);
  ::kill(server.process().pid(), SIGUSR1);
  EXPECT_TRUE(page.pumpUntil([&] { return penRecords(page.events[stream], 52) >= before + 40; }, 30s))
      << "events by report id: " << reportIds(page.events[stream]);
  EXPECT_TRUE(page.errorEvents.empty());

  // The tablet leaves the bus: one removal event.
  ::kill(server.process().pid(), SIGUSR2);
  EXPECT_TRUE(page.pumpUntil([&] { return removals(page.events[stream]) > 0; }, 20s));
  page.pumpUntil([] { return false; }, 500ms);
  EXPECT_EQ(removals(page.events[stream]), 1u);
  page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper.ReportHandler","function":"stopReporting","id":)" +
            Capture::idOf(forwarder) + "}");
}

TEST(ServerTablets, UnansweredCallbacksAndForwarderErrors) {
  SerialTablet tablet({"--no-auto-sign"});
  ServerProcess server;
  PageClient page(server, 6);
  const auto intf = ref(page.call(R"({"scope":"Inkora.Skrib.SerialInterface","function":"Constructor"})"));
  page.call(R"({"scope":"Inkora.Skrib.SerialInterface","function":"connect","id":)" + Capture::idOf(intf) +
            R"(,"fileName":")" + tablet.link + R"(","baudRate":128000,"useCrc":true})");
  EXPECT_EQ(page.tryCall(R"({"scope":"Inkora.Skrib.ProtocolHelper.ReportHandler","function":"startReporting","interfaceQueueHolder":{"scope":"Inkora.Skrib.DataStore","id":"1"},"tabletDecrypt":false,"streamId":1})")
                ->getValue<std::string>("error"),
            "interfaceQueue argument is not a Inkora.Skrib.UsbInterfaceInterface, Inkora.Skrib.SerialInterface, or "
            "Inkora.Skrib.Tablet");

  // A tablet whose page never answers: the key exchange's first call-back
  // times out after 10 s with an error event naming it and its stream.
  const auto handler = ref(page.call(R"({"scope":"Inkora.Skrib.EncryptionHandler","function":"Constructor","streamId":42})"));
  const auto tabletRef = ref(page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"Constructor","hasIntf":true,"intf":)" +
                                       intf + R"(,"encryptionHandler":)" + handler + "}"));
  page.silent = true;
  page.tryCall(R"({"scope":"Inkora.Skrib.Tablet","function":"startCapture","id":)" + Capture::idOf(tabletRef) +
                   R"(,"sessionId":1})",
               60s);
  ASSERT_FALSE(page.errorEvents.empty());
  const auto first = page.errorEvents.front();
  EXPECT_EQ(first->getObject("data")->getValue<int>("stream"), 42);
  EXPECT_EQ(first->getObject("data")->getValue<std::string>("scope"), "Inkora.Skrib.EncryptionHandler");
  ASSERT_FALSE(page.unansweredPromises.empty());
  EXPECT_EQ(first->getValue<std::string>("error"), "error waiting on promise " + page.unansweredPromises.front());
  // A late answer still takes the promise away; a second one is refused.
  // The two may be handled in either order (messages run on a pool), so
  // exactly one of them fails.
  const std::string promise = page.unansweredPromises.front();
  page.answer("Inkora.Skrib.EncryptionHandler", promise, true);
  page.answer("Inkora.Skrib.EncryptionHandler", promise, true);
  EXPECT_TRUE(page.pumpUntil([&] { return !page.lateReplies.empty(); }, 10s));
  page.pumpUntil([] { return false; }, 500ms);
  ASSERT_EQ(page.lateReplies.size(), 1u);
  EXPECT_FALSE(page.lateReplies.front()->getValue<bool>("success"));
  EXPECT_EQ(page.lateReplies.front()->getValue<std::string>("error"), "promise key " + promise + " not found");
}

namespace {

/// Lists the USB tablets and connects the first one exclusively: the
/// interface's reference, or nothing when none is listed or connect fails.
std::optional<std::string> connectFirstUsbTablet(PageClient& page) {
  const auto devices = page.call(R"({"scope":"Inkora.Skrib.GetUsbDevices","function":"getUsbDevices"})")->getArray("data");
  if (!devices || devices->size() == 0)
    return std::nullopt;
  const auto intf = ref(page.call(R"({"scope":"Inkora.Skrib.UsbInterface","function":"Constructor"})"));
  const auto connected = page.call(R"({"scope":"Inkora.Skrib.UsbInterface","function":"connect","id":)" +
                                   Capture::idOf(intf) + R"(,"usbDevice":)" + toText(devices->getObject(0)) +
                                   R"(,"exclusiveLock":true})");
  if (connected->getObject("data")->getValue<int>("value") != 0)
    return std::nullopt;
  return intf;
}

/// Retries `connectFirstUsbTablet` for up to `limit` (a tablet coming back,
/// or one still held by an ending session).
std::optional<std::string> connectWithin(PageClient& page, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto intf = connectFirstUsbTablet(page))
      return intf;
    if (std::chrono::steady_clock::now() > deadline)
      return std::nullopt;
    std::this_thread::sleep_for(200ms);
  }
}

/// A tablet with the page's RSA handler and a forwarder on `stream`.
std::string encryptedTablet(PageClient& page, const std::string& intf, uint64_t stream) {
  const auto handler = ref(page.call(R"({"scope":"Inkora.Skrib.EncryptionHandler2","function":"Constructor","streamId":)" +
                                     std::to_string(stream + 100) + "}"));
  const auto tablet = ref(page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"Constructor","hasIntf":true,"intf":)" +
                                    intf + R"(,"encryptionHandler2":)" + handler + "}"));
  page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper.ReportHandler","function":"startReporting","interfaceQueueHolder":)" +
            tablet + R"(,"tabletDecrypt":true,"streamId":)" + std::to_string(stream) + "}");
  return tablet;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(ServerFaults, UnplugDuringAnUploadAndAnEncryptedCaptureThenConnectAgain) {
  ServerProcess server("", {INKORA_VIRTUAL_TABLET, "usb", "--no-auto-sign", "--"});
  PageClient page(server, 11);
  const auto intf = connectFirstUsbTablet(page);
  ASSERT_TRUE(intf);
  const std::string tablet = encryptedTablet(page, *intf, 31);

  // A full screen in image-data reports takes seconds; the tablet leaves midway.
  const QByteArray screen(800 * 480 * 3, '\x40');
  const int upload = page.send(R"({"scope":"Inkora.Skrib.Tablet","function":"writeImage","id":)" + Capture::idOf(tablet) +
                               R"(,"encodingMode":4,"b64Data":")" + screen.toBase64().toStdString() + "\"}");
  page.pumpUntil([] { return false; }, 300ms);
  ::kill(server.process().pid(), SIGUSR2);
  auto unplugged = std::chrono::steady_clock::now();
  const auto uploaded = page.replyTo(upload, 20s);
  EXPECT_FALSE(uploaded->getValue<bool>("success"));
  std::printf("upload ended %.2f s after the unplug: %s\n", secondsSince(unplugged),
              uploaded->optValue<std::string>("error", "").c_str());
  EXPECT_TRUE(page.pumpUntil([&] { return removals(page.events[31]) > 0; }, 10s));

  // Plugged back in: a new connect works, and an encrypted capture starts.
  ::kill(server.process().pid(), SIGUSR2);
  const auto again = connectWithin(page, 10s);
  ASSERT_TRUE(again);
  const std::string second = encryptedTablet(page, *again, 32);
  page.call(R"({"scope":"Inkora.Skrib.Tablet","function":"startCapture","id":)" + Capture::idOf(second) +
            R"(,"sessionId":7})");
  ::kill(server.process().pid(), SIGUSR1);
  EXPECT_TRUE(page.pumpUntil([&] { return penRecords(page.events[32], 16) >= 10; }, 20s))
      << "events by report id: " << reportIds(page.events[32]);
  ::kill(server.process().pid(), SIGUSR2);
  unplugged = std::chrono::steady_clock::now();
  EXPECT_TRUE(page.pumpUntil([&] { return removals(page.events[32]) > 0; }, 10s));
  std::printf("removal event %.2f s after the unplug during the capture\n", secondsSince(unplugged));
  // The tablet's calls fail at once instead of hanging.
  const auto ended = page.tryCall(R"({"scope":"Inkora.Skrib.Tablet","function":"endCapture","id":)" +
                                      Capture::idOf(second) + "}",
                                  10s);
  EXPECT_FALSE(ended->getValue<bool>("success"));
  page.pumpUntil([] { return false; }, 500ms);
  EXPECT_EQ(removals(page.events[31]), 1u);
  EXPECT_EQ(removals(page.events[32]), 1u);

  ::kill(server.process().pid(), SIGUSR2);
  EXPECT_TRUE(connectWithin(page, 10s));
}

TEST(ServerFaults, APageClosingWhileAPromiseIsOpenFreesItsTablet) {
  ServerProcess server("", {INKORA_VIRTUAL_TABLET, "usb", "--no-auto-sign", "--"});
  PageClient page(server, 1);
  const auto intf = connectFirstUsbTablet(page);
  ASSERT_TRUE(intf);
  const std::string tablet = encryptedTablet(page, *intf, 41);
  // The key exchange's first call-back is never answered: the page goes away.
  page.silent = true;
  const int capture = page.send(R"({"scope":"Inkora.Skrib.Tablet","function":"startCapture","id":)" +
                                Capture::idOf(tablet) + R"(,"sessionId":3})");
  ASSERT_TRUE(page.pumpUntil([&] { return !page.unansweredPromises.empty(); }, 10s));
  server.expire(1);
  const auto closed = std::chrono::steady_clock::now();
  // The blocked call ends after the call-back's 10 s wait (its reply would
  // go to the closed page).
  const auto failed = page.replyTo(capture, 20s);
  EXPECT_FALSE(failed->getValue<bool>("success"));
  const double waited = secondsSince(closed);
  std::printf("the blocked call ended %.2f s after the page closed: %s\n", waited,
              failed->optValue<std::string>("error", "").c_str());
  EXPECT_GT(waited, 5.0);
  EXPECT_LT(waited, 15.0);

  // The tablet is free: the next page captures on it. (It opens the tablet
  // once the ended session has let go of it: the emulated device keeps one
  // set of transfers for all its openers.)
  std::this_thread::sleep_for(2s);
  PageClient next(server, 2);
  const auto intf2 = connectWithin(next, 10s);
  ASSERT_TRUE(intf2);
  const std::string tablet2 = encryptedTablet(next, *intf2, 42);
  next.call(R"({"scope":"Inkora.Skrib.Tablet","function":"startCapture","id":)" + Capture::idOf(tablet2) +
            R"(,"sessionId":4})");
  ::kill(server.process().pid(), SIGUSR1);
  EXPECT_TRUE(next.pumpUntil([&] { return penRecords(next.events[42], 16) >= 10; }, 20s))
      << "events by report id: " << reportIds(next.events[42]);
}
