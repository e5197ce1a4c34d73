// The C interface: bad calls, records by size, the report handler table,
// and a whole capture without C++.
#include "support/LastException.hpp"
#include "support/QuietTablet.hpp"

#include <inkoraSkrib.h>

#include <Inkora/Skrib/SerialProtocol.hpp>
#include <Inkora/Skrib/Virtual/SerialTabletServer.hpp>
#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace Inkora::Skrib;

using InkoraTest::lastException;

namespace {

/// A virtual serial tablet on a pseudo-terminal for the C interface's handles.
struct SerialTablet {
  // The device is declared before the server, which takes it by reference, so it is built first
  // and destroyed last. The quiet options keep it from signing on its own and let it send 1000
  // reports per second.
  Virtual::VirtualTablet device{Virtual::findTabletModel(0x00A1), InkoraTest::quietOptions(1000)};
  Virtual::SerialTabletServer server{device};

  /// A new interface handle connected to the tablet (null after a failure).
  Inkora_Interface open() {
    Inkora_Interface intf = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void; callers check the handle with ASSERT_TRUE.
    EXPECT_EQ(Inkora_SerialInterface_create_1(server.portPath().c_str(), 115200, 1, &intf), Inkora_Return_Success);
    return intf;
  }
};

} // namespace

TEST(CInterface, BadCallsGetCodesNotCrashes) {
  size_t count = 0;
  Inkora_UsbDevice* devices = nullptr;
  EXPECT_EQ(Inkora_getUsbDevices(sizeof(Inkora_UsbDevice), nullptr, &devices), Inkora_Return_InvalidParameterNullPointer);
  // A record size that differs from sizeof(Inkora_UsbDevice) is refused with ErrorSizeof rather
  // than being used to lay out the records.
  EXPECT_EQ(Inkora_getUsbDevices(6, &count, &devices), Inkora_Return_ErrorSizeof);
  Inkora_Interface intf = nullptr;
  EXPECT_EQ(Inkora_UsbInterface_create_1(sizeof(Inkora_UsbDevice), nullptr, 1, &intf),
            Inkora_Return_InvalidParameterNullPointer);
  EXPECT_EQ(Inkora_Interface_free(nullptr), Inkora_Return_InvalidHandle);
  int notAHandle = 7;
  // The address of an ordinary int is not a handle the library gave out, so it is refused rather
  // than dereferenced as an interface.
  EXPECT_EQ(Inkora_Interface_disconnect(reinterpret_cast<Inkora_Interface>(&notAHandle)), Inkora_Return_InvalidHandle);

  Inkora_Tablet tablet = nullptr;
  ASSERT_EQ(Inkora_Tablet_create_1(&tablet), Inkora_Return_Success);
  // A tablet handle is not an interface handle.
  EXPECT_EQ(Inkora_Interface_disconnect(reinterpret_cast<Inkora_Interface>(tablet)), Inkora_Return_InvalidHandle);
  // A tablet with no interface attached fails with a std exception whose message is then kept as
  // the thread's last exception.
  EXPECT_EQ(Inkora_Tablet_setClearScreen(tablet), Inkora_Return_Exception_std); // no interface attached
  EXPECT_EQ(lastException().second, "interface object has not been set");
  Inkora_Capability capability;
  // One byte short of the record is enough for ErrorSizeof.
  EXPECT_EQ(Inkora_Tablet_getCapability(tablet, sizeof capability - 1, &capability), Inkora_Return_ErrorSizeof);
  ASSERT_EQ(Inkora_Tablet_free(tablet), Inkora_Return_Success);
  EXPECT_EQ(Inkora_Tablet_free(tablet), Inkora_Return_InvalidHandle); // freed: detected
  EXPECT_EQ(Inkora_Tablet_setClearScreen(tablet), Inkora_Return_InvalidHandle);

  int code = 0;
  char* message = nullptr;
  EXPECT_EQ(Inkora_getException(nullptr, nullptr, &message), Inkora_Return_InvalidParameterNullPointer);
  // Passing the same int for both of the first two outputs is refused as InvalidParameter, a
  // different code from the null case above.
  EXPECT_EQ(Inkora_getException(&code, &code, &message), Inkora_Return_InvalidParameter);
  // A port that cannot be opened is reported as a system_error, and its stored code is io_error's
  // value rather than the open call's own errno.
  EXPECT_EQ(Inkora_SerialInterface_create_1("/nonexistent/port", 115200, 1, &intf),
            Inkora_Return_Exception_system_error);
  EXPECT_EQ(lastException().first, static_cast<int>(std::errc::io_error));
}

TEST(CInterface, ReportHandlerTable) {
  // These sizes pin the C records' layout, so a change to any struct shows up here first.
  EXPECT_EQ(sizeof(Inkora_ReportHandlerFunctionTable), 17 * sizeof(void*));
  EXPECT_EQ(sizeof(Inkora_ComponentFile), 2 * sizeof(void*));
  EXPECT_EQ(sizeof(Inkora_UsbDevice), 8u);
  EXPECT_EQ(sizeof(Inkora_PenData), 8u);
  EXPECT_EQ(sizeof(Inkora_PenDataOption), 10u);
  EXPECT_EQ(sizeof(Inkora_PenDataEncrypted), 20u);
  EXPECT_EQ(sizeof(Inkora_PenDataEncryptedOption), 24u);

  struct Seen {
    std::vector<std::string> lines;
  } seen;
  // Value-initialised, so every handler slot not set below is null.
  Inkora_ReportHandlerFunctionTable table{};
  table.onPenData = [](void* user, size_t size, void* record) {
    auto* p = static_cast<Inkora_PenData*>(record);
    static_cast<Seen*>(user)->lines.push_back(std::to_string(size) + ":" + std::to_string(p->x) + "," + std::to_string(p->y));
    return 0;
  };
  table.onEventDataSignature = [](void* user, size_t size, void* record) {
    static_cast<Seen*>(user)->lines.push_back("sig " + std::to_string(size) + ":" +
                                              std::to_string(static_cast<Inkora_EventDataSignature*>(record)->keyValue));
    return 0;
  };
  // Two complete reports followed by the first bytes of a third, going by the expectations below.
  const uint8_t reports[] = {1, 0x80, 0, 0, 5, 0, 6, 153, 4, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0x80, 0};
  size_t end = 0;
  // Preset to 1 so that the 0 checked afterwards proves the call itself wrote the flag.
  Inkora_bool unrecognised = 1;
  ASSERT_EQ(Inkora_ReportHandler_handleReport(sizeof table, &table, &seen, reports, sizeof reports, &end, &unrecognised),
            Inkora_Return_Success);
  // Each handler gets the size of its record: 8 for the pen record, matching
  // sizeof(Inkora_PenData) above, and 1 for the signature event.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"8:5,6", "sig 1:2"}));
  // end is where the unconsumed bytes begin: 17 of the 20, so a caller keeps the last 3 bytes to
  // join with the data that follows.
  EXPECT_EQ(end, 17u); // the incomplete third report
  EXPECT_EQ(unrecognised, 0);
  const uint8_t unknown[] = {3, 1, 2};
  ASSERT_EQ(Inkora_ReportHandler_handleReport(sizeof table, &table, &seen, unknown, sizeof unknown, &end, &unrecognised),
            Inkora_Return_Success);
  // Bytes the handler does not recognise are not consumed: end stays 0 and the flag is set, while
  // the call itself still succeeds.
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(unrecognised, 1);
  // A table size other than sizeof table gets ErrorSizeof.
  EXPECT_EQ(Inkora_ReportHandler_handleReport(68, &table, &seen, reports, sizeof reports, &end, &unrecognised),
            Inkora_Return_ErrorSizeof);
  table.onPenData = [](void*, size_t size, void*) { return size == 99 ? 0 : 1; }; // wrong size: refuse
  // A handler's nonzero return aborts handling with Exception_ReportHandler, and the value it
  // returned becomes the last exception's code.
  EXPECT_EQ(Inkora_ReportHandler_handleReport(sizeof table, &table, &seen, reports, sizeof reports, &end, &unrecognised),
            Inkora_Return_Exception_ReportHandler);
  EXPECT_EQ(lastException().first, 1);
}

TEST(CInterface, ComponentsAndDiagnostics) {
  size_t count = 0;
  Inkora_ComponentFile* files = nullptr;
  ASSERT_EQ(Inkora_componentFiles(sizeof(Inkora_ComponentFile), &count, &files), Inkora_Return_Success);
  // The first record is the library itself and the second is libusb.
  ASSERT_EQ(count, 5u);
  EXPECT_NE(std::string(files[0].name).find("libinkoraSkrib"), std::string::npos);
  EXPECT_NE(std::string(files[1].name).find("libusb"), std::string::npos);
  EXPECT_STRNE(files[4].version, "");
  // Names and versions live in the same allocation as the records, so none of them may be read
  // after this free.
  Inkora_free(files); // one block: records and texts
  char* text = nullptr;
  ASSERT_EQ(Inkora_diagnosticInformation(0, nullptr, &text), Inkora_Return_Success);
  EXPECT_NE(std::string(text).find("USB tablets:"), std::string::npos);
  Inkora_free(text);
}

TEST(CInterface, WholeEncryptedCaptureOverSerialWithoutCpp) {
  SerialTablet serial;
  Inkora_Interface intf = serial.open();
  ASSERT_TRUE(intf);
  Inkora_Tablet tablet = nullptr;
  ASSERT_EQ(Inkora_Tablet_create_2(1, &tablet), Inkora_Return_Success);
  ASSERT_EQ(Inkora_Tablet_attach(tablet, intf), Inkora_Return_Success);
  // From here on the tablet calls alone release the interface: endCapture, disconnect and free
  // below.
  EXPECT_EQ(Inkora_Interface_free(intf), Inkora_Return_InvalidHandle); // the tablet owns it now

  Inkora_Information information;
  ASSERT_EQ(Inkora_Tablet_getInformation(tablet, sizeof information, &information), Inkora_Return_Success);
  EXPECT_STREQ(information.modelName, "SKRIB-S30");
  Inkora_Capability capability;
  ASSERT_EQ(Inkora_Tablet_getCapability(tablet, sizeof capability, &capability), Inkora_Return_Success);
  Inkora_Status status;
  ASSERT_EQ(Inkora_Tablet_getStatus(tablet, sizeof status, &status), Inkora_Return_Success);
  EXPECT_EQ(status.statusCode, 0);
  ASSERT_EQ(Inkora_Tablet_setClearScreen(tablet), Inkora_Return_Success);
  // The image has one bit per pixel, width/8 bytes per row. Each 0x0F byte has its four high bits
  // clear and four low bits set. Pixel 0 reads back black and pixel 4 white, so a byte's first
  // pixel is its highest bit and a set bit is white.
  std::vector<uint8_t> image(capability.screenWidth / 8 * capability.screenHeight, 0x0F);
  ASSERT_EQ(Inkora_Tablet_writeImage(tablet, 0, image.data(), image.size()), Inkora_Return_Success);
  EXPECT_EQ(serial.device.screen().pixel(0, 0), 0x000000u);
  EXPECT_EQ(serial.device.screen().pixel(4, 0), 0xFFFFFFu);

  Inkora_InterfaceQueue queue = nullptr;
  // The queue is taken before the capture starts and before the device signs, as the support
  // helpers also do.
  ASSERT_EQ(Inkora_Tablet_interfaceQueue(tablet, &queue), Inkora_Return_Success);
  // The session number 42 is expected back in the encrypted reports' sessionId.
  ASSERT_EQ(Inkora_Tablet_startCapture(tablet, 42), Inkora_Return_Success);
  serial.device.sign();

  struct Capture {
    Inkora_Tablet tablet;
    int samples = 0;
    uint32_t session = 0;
  } capture{tablet};
  Inkora_ReportHandlerFunctionTable table{};
  // The handler decrypts the data in place through the tablet and passes on the tablet call's
  // result.
  table.decrypt = [](void* user, size_t, void* data) {
    return Inkora_Tablet_decrypt(static_cast<Capture*>(user)->tablet, static_cast<uint8_t*>(data));
  };
  // A record of the wrong size is refused with 1, which would fail handleReport. Each encrypted
  // record carries two pen samples, hence the count of two.
  table.onPenDataEncrypted = [](void* user, size_t size, void* record) {
    if (size != sizeof(Inkora_PenDataEncrypted))
      return 1;
    auto* c = static_cast<Capture*>(user);
    c->samples += 2;
    c->session = static_cast<Inkora_PenDataEncrypted*>(record)->sessionId;
    return 0;
  };
  // The loop ends once as many samples have been counted as the built-in signature has points.
  const int expected = static_cast<int>(Virtual::StrokeSource::builtinSignature().pointCount());
  while (capture.samples < expected) {
    uint8_t* report = nullptr;
    size_t length = 0;
    Inkora_bool hasReport = 0;
    ASSERT_EQ(Inkora_InterfaceQueue_wait_getReportPredicate(queue, nullptr, [](void*) { return 0; }, &report, &length,
                                                            &hasReport),
              Inkora_Return_Success);
    ASSERT_TRUE(hasReport);
    size_t end = 0;
    Inkora_bool unrecognised = 0;
    ASSERT_EQ(Inkora_ReportHandler_handleReport(sizeof table, &table, &capture, report, length, &end, &unrecognised),
              Inkora_Return_Success);
    // Each report is allocated by the library and must be released with Inkora_free after
    // handling.
    Inkora_free(report);
  }
  EXPECT_EQ(capture.session, 42u);
  EXPECT_EQ(Inkora_Tablet_endCapture(tablet), Inkora_Return_Success);
  EXPECT_EQ(Inkora_InterfaceQueue_free(queue), Inkora_Return_Success);
  EXPECT_EQ(Inkora_Tablet_disconnect(tablet), Inkora_Return_Success);
  EXPECT_EQ(Inkora_Tablet_free(tablet), Inkora_Return_Success);
}

// An attach whose first reads fail (the tablet is gone) leaves the interface
// handle valid and the tablet empty; every call on either answers with a
// result code, also after the tablet is freed.
TEST(CInterface, HandlesStayUsableAfterAFailedAttach) {
  SerialTablet serial;
  Inkora_Interface intf = serial.open();
  ASSERT_TRUE(intf);
  Inkora_Tablet tablet = nullptr;
  ASSERT_EQ(Inkora_Tablet_create_2(1, &tablet), Inkora_Return_Success);
  // The tablet is unplugged before the attach, so the attach's first reads fail.
  serial.server.unplug();
  EXPECT_EQ(Inkora_Tablet_attach(tablet, intf), Inkora_Return_Exception_system_error);

  Inkora_Status status;
  // After the failed attach the tablet has no interface, just as a new one does.
  EXPECT_EQ(Inkora_Tablet_getStatus(tablet, sizeof status, &status), Inkora_Return_Exception_std);
  EXPECT_EQ(lastException().second, "interface object has not been set");
  EXPECT_EQ(Inkora_Interface_queueNotifyAll(intf), Inkora_Return_Success);
  EXPECT_EQ(Inkora_Tablet_queueNotifyAll(tablet), Inkora_Return_Success);
  // Freeing the tablet leaves the interface handle alone, because the failed attach never took it
  // over.
  ASSERT_EQ(Inkora_Tablet_free(tablet), Inkora_Return_Success);

  // The interface handle outlives the tablet it was offered to.
  EXPECT_EQ(Inkora_Interface_queueNotifyAll(intf), Inkora_Return_Success);
  // The transport's failure reaches a queue made after it at once. (The
  // attach can fail on its own write a moment before the reader sees the
  // port gone: a queue made in that moment is not late, so try again.)
  Inkora_InterfaceQueue queue = nullptr;
  // Up to 200 tries 10 ms apart, about two seconds. A wait that returns Success came too early, so
  // its queue is freed and a fresh one is made; the loop stops at the first error code.
  int waited = Inkora_Return_Success;
  for (int attempt = 0; attempt < 200 && waited == Inkora_Return_Success; ++attempt) {
    if (queue) {
      ASSERT_EQ(Inkora_InterfaceQueue_free(queue), Inkora_Return_Success);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Inkora_Interface_interfaceQueue(intf, &queue), Inkora_Return_Success);
    uint8_t* report = nullptr;
    size_t length = 0;
    Inkora_bool hasReport = 0;
    waited = Inkora_InterfaceQueue_wait_getReportPredicate(queue, nullptr, [](void*) { return 1; }, &report, &length,
                                                           &hasReport);
  }
  EXPECT_EQ(waited, Inkora_Return_Exception_system_error);
  // Direct protocol calls on the interface report the same system_error.
  EXPECT_EQ(Inkora_Protocol_getStatus(intf, sizeof status, &status), Inkora_Return_Exception_system_error);
  uint8_t mode = 0;
  EXPECT_EQ(Inkora_Protocol_getPenDataOptionMode(intf, &mode), Inkora_Return_Exception_system_error);
  EXPECT_NE(Inkora_Protocol_setClearScreen(intf), Inkora_Return_Success);
  // The first disconnect on the dead port returns an error code, not InvalidHandle, and a repeated
  // disconnect returns Success.
  EXPECT_NE(Inkora_Interface_disconnect(intf), Inkora_Return_InvalidHandle); // settings of a dead port: an error code
  EXPECT_EQ(Inkora_Interface_disconnect(intf), Inkora_Return_Success);
  ASSERT_EQ(Inkora_Interface_free(intf), Inkora_Return_Success);

  // The queue keeps what it needs of the freed interface.
  EXPECT_EQ(Inkora_InterfaceQueue_free(queue), Inkora_Return_Success);
  // Every call on the freed interface, including attaching it to the freed tablet, is refused with
  // InvalidHandle.
  EXPECT_EQ(Inkora_Interface_disconnect(intf), Inkora_Return_InvalidHandle);
  EXPECT_EQ(Inkora_Interface_interfaceQueue(intf, &queue), Inkora_Return_InvalidHandle);
  EXPECT_EQ(Inkora_Protocol_getStatus(intf, sizeof status, &status), Inkora_Return_InvalidHandle);
  EXPECT_EQ(Inkora_Protocol_setClearScreen(intf), Inkora_Return_InvalidHandle);
  EXPECT_EQ(Inkora_Tablet_attach(tablet, intf), Inkora_Return_InvalidHandle);
  EXPECT_EQ(Inkora_Interface_free(intf), Inkora_Return_InvalidHandle);
}

// A queue taken from a tablet outlives the tablet and its interface.
TEST(CInterface, QueueOutlivesItsTablet) {
  SerialTablet serial;
  Inkora_Interface intf = serial.open();
  ASSERT_TRUE(intf);
  Inkora_Tablet tablet = nullptr;
  // The interface is attached to the tablet, and the queue is taken through the tablet before the
  // tablet is freed.
  ASSERT_EQ(Inkora_Tablet_create_1(&tablet), Inkora_Return_Success);
  ASSERT_EQ(Inkora_Tablet_attach(tablet, intf), Inkora_Return_Success);
  Inkora_InterfaceQueue queue = nullptr;
  ASSERT_EQ(Inkora_Tablet_interfaceQueue(tablet, &queue), Inkora_Return_Success);
  ASSERT_EQ(Inkora_Tablet_free(tablet), Inkora_Return_Success);
  EXPECT_EQ(Inkora_Tablet_interfaceQueue(tablet, &queue), Inkora_Return_InvalidHandle);
  EXPECT_EQ(Inkora_InterfaceQueue_free(queue), Inkora_Return_Success);
  // A second free of the same queue is detected.
  EXPECT_EQ(Inkora_InterfaceQueue_free(queue), Inkora_Return_InvalidHandle);
}

// The signal-safe wake-ups refuse handles whose objects are gone (freed, or
// taken over by a tablet) without reading them; AddressSanitizer checks
// that no freed memory is touched.
TEST(CInterface, WakeUpsRefuseFreedHandles) {
  SerialTablet serial;
  Inkora_Interface intf = serial.open();
  ASSERT_TRUE(intf);
  Inkora_Tablet tablet = nullptr;
  ASSERT_EQ(Inkora_Tablet_create_1(&tablet), Inkora_Return_Success);
  // A handle of the other kind is refused in both directions, as is null.
  EXPECT_EQ(Inkora_Interface_queueNotifyAll(reinterpret_cast<Inkora_Interface>(tablet)), Inkora_Return_InvalidHandle);
  EXPECT_EQ(Inkora_Tablet_queueNotifyAll(reinterpret_cast<Inkora_Tablet>(intf)), Inkora_Return_InvalidHandle);
  EXPECT_EQ(Inkora_Interface_queueNotifyAll(nullptr), Inkora_Return_InvalidHandle);

  ASSERT_EQ(Inkora_Tablet_attach(tablet, intf), Inkora_Return_Success);
  // Once the tablet has taken the interface over, wake-ups go through the tablet handle only.
  EXPECT_EQ(Inkora_Interface_queueNotifyAll(intf), Inkora_Return_InvalidHandle); // taken over by the tablet
  EXPECT_EQ(Inkora_Tablet_queueNotifyAll(tablet), Inkora_Return_Success);
  ASSERT_EQ(Inkora_Tablet_free(tablet), Inkora_Return_Success);
  EXPECT_EQ(Inkora_Tablet_queueNotifyAll(tablet), Inkora_Return_InvalidHandle);
  EXPECT_EQ(Inkora_Interface_queueNotifyAll(intf), Inkora_Return_InvalidHandle);

  // A second handle on the same port; because nothing took it over, its wake-up succeeds until it
  // is freed.
  Inkora_Interface second = serial.open();
  ASSERT_TRUE(second);
  EXPECT_EQ(Inkora_Interface_queueNotifyAll(second), Inkora_Return_Success);
  ASSERT_EQ(Inkora_Interface_free(second), Inkora_Return_Success);
  EXPECT_EQ(Inkora_Interface_queueNotifyAll(second), Inkora_Return_InvalidHandle);
}

// A wake-up that races with the free of its handle (a signal handler on
// another thread) either reaches the live handle or is refused.
TEST(CInterface, WakeUpsRacingAFreeAreSafe) {
  // The handle the waker thread signals; it starts null and is later left pointing at tablets that
  // have been freed.
  std::atomic<Inkora_Tablet> current{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<long> refused{0};
  std::thread waker([&] {
    while (!stop) {
      // Only refusals are counted; a success means the tablet was still alive.
      if (Inkora_Tablet_queueNotifyAll(current.load()) == Inkora_Return_InvalidHandle)
        ++refused;
    }
  });
  // 300 create and free cycles. The yield gives the waker a chance to run while the current tablet
  // is still alive.
  for (int i = 0; i < 300; ++i) {
    Inkora_Tablet tablet = nullptr;
    ASSERT_EQ(Inkora_Tablet_create_1(&tablet), Inkora_Return_Success);
    current = tablet;
    std::this_thread::yield();
    ASSERT_EQ(Inkora_Tablet_free(tablet), Inkora_Return_Success);
  }
  stop = true;
  waker.join();
  // At least one refusal, from the null start value or from a freed tablet, shows the race was
  // reached without a crash.
  EXPECT_GT(refused.load(), 0);
}
