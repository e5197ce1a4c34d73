// A device that goes away while connect opens it (a tablet unplugged at that
// moment): connect reports it as an error code, as every other connect
// failure, instead of letting libusb's bare error escape. The preloaded
// deviceGoneWhileOpening library makes the device vanish at that step.
#include "support/QuietTablet.hpp"

#include <Inkora/Linux/libusb.hpp>
#include <Inkora/Skrib/Linux/TlsInterface.hpp>
#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>

#include <gtest/gtest.h>

using namespace Inkora::Skrib;
using namespace Inkora::Skrib::Virtual;
using Inkora::libusb::libusb_errc;

TEST(UsbConnect, ADeviceGoneWhileOpeningIsAnErrorCode) {
  VirtualUsbBus bus;
  VirtualTablet hid(findTabletModel(0x00A5), InkoraTest::quietOptions(500));
  VirtualTablet tls(findTabletModel(0x00A9), InkoraTest::quietOptions(500));
  const UsbDevice hidDevice = bus.attach(hid);
  const UsbDevice tlsDevice = bus.attach(tls);

  UsbInterface usb;
  std::error_code result;
  ASSERT_NO_THROW(result = usb.connect(hidDevice, true));
  EXPECT_EQ(result, make_error_code(libusb_errc::no_device));
  EXPECT_FALSE(usb.isConnected());

  TlsInterface tlsInterface;
  ASSERT_NO_THROW(result = tlsInterface.connect(TlsDevice(tlsDevice), InterfaceTLS::ConnectOption_SSL));
  EXPECT_EQ(result, make_error_code(libusb_errc::no_device));
  EXPECT_FALSE(tlsInterface.isConnected());
}
