// The libusb error category: names, messages, conditions and equivalences.
#include <Inkora/Linux/libusb.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

using Inkora::libusb::libusb_category;
using Inkora::libusb::libusb_errc;

namespace {
// Wraps a raw libusb return value in an error_code of the libusb category, so the comparisons
// below go through that category's equivalence rules.
std::error_code code(int value) { return {value, libusb_category()}; }
} // namespace

TEST(LibusbCategory, NameMessageAndDefaultConditions) {
  EXPECT_STREQ(libusb_category().name(), "libusb");
  // message() is expected to give the same text as libusb_error_name for the same value.
  EXPECT_EQ(libusb_category().message(-4), libusb_error_name(-4));
  // Each libusb error value is paired with the generic condition its default_error_condition must
  // return.
  const std::pair<int, std::errc> rows[] = {
      {-1, std::errc::io_error},         {-2, std::errc::invalid_argument},
      {-3, std::errc::permission_denied}, {-4, std::errc::no_such_device},
      {-5, std::errc::no_such_device_or_address}, {-6, std::errc::device_or_resource_busy},
      {-7, std::errc::timed_out},        {-8, std::errc::value_too_large},
      {-9, std::errc::broken_pipe},      {-10, std::errc::interrupted},
      {-11, std::errc::not_enough_memory}, {-12, std::errc::function_not_supported},
  };
  for (auto [value, condition] : rows) {
    SCOPED_TRACE(value);
    EXPECT_EQ(libusb_category().default_error_condition(value), std::make_error_condition(condition));
    // Comparing a code with an errc also goes through the category, so each mapped value must
    // compare equal to its condition as well.
    EXPECT_EQ(code(value), condition);
  }
  // Values with no mapping stay in the libusb category as their own condition rather than becoming
  // a generic one.
  EXPECT_EQ(libusb_category().default_error_condition(-99), std::error_condition(-99, libusb_category()));
  EXPECT_EQ(libusb_category().default_error_condition(-50), std::error_condition(-50, libusb_category()));
}

TEST(LibusbCategory, ExtraEquivalences) {
  struct Row {
    int value;
    std::errc condition;
    bool equal;
  };
  // These are equivalences beyond the default mapping. For example, -4 also matches
  // no_such_device_or_address and no_such_file_or_directory, and the unmapped -99 matches
  // io_error. The false rows keep matching from being too broad: -7 matches timed_out but not
  // io_error.
  const Row rows[] = {
      {-99, std::errc::io_error, true},
      {-9, std::errc::io_error, true},
      {-12, std::errc::not_supported, true},
      {-12, std::errc::function_not_supported, true},
      {-5, std::errc::no_such_device, true},
      {-5, std::errc::no_such_device_or_address, true},
      {-4, std::errc::no_such_device, true},
      {-4, std::errc::no_such_device_or_address, true},
      {-4, std::errc::no_such_file_or_directory, true},
      {-3, std::errc::permission_denied, true},
      {-3, std::errc::operation_not_permitted, true},
      {-7, std::errc::timed_out, true},
      {-7, std::errc::io_error, false},
      {-1, std::errc::no_such_device, false},
      {-6, std::errc::io_error, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(code(row.value) == row.condition, row.equal) << row.value;
  try {
    // The thrown system_error is expected to keep the libusb value -5 while still comparing equal
    // to no_such_device.
    Inkora::libusb::throw_libusb_error(libusb_errc::not_found);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_device);
    EXPECT_EQ(e.code().value(), -5);
  }
  // libusb_succeeded accepts zero and positive results, such as ssize_t transfer counts, and
  // throws system_error for a negative one.
  EXPECT_NO_THROW(Inkora::libusb::libusb_succeeded(0));
  EXPECT_NO_THROW(Inkora::libusb::libusb_succeeded(static_cast<ssize_t>(12)));
  EXPECT_THROW(Inkora::libusb::libusb_succeeded(static_cast<ssize_t>(-7)), std::system_error);
}

TEST(UsbDiscovery, SupportedRangeAndPrinter) {
  using Inkora::Skrib::isSupportedUsbDevice;
  // For vendor 0x00C1 the supported products are 0x00A1 through 0x00AF inclusive. The values just
  // outside on either side, and another vendor, are refused.
  EXPECT_FALSE(isSupportedUsbDevice(0x00C1, 0x00A0));
  EXPECT_TRUE(isSupportedUsbDevice(0x00C1, 0x00A1));
  EXPECT_TRUE(isSupportedUsbDevice(0x00C1, 0x00AF));
  EXPECT_FALSE(isSupportedUsbDevice(0x00C1, 0x00B0));
  EXPECT_FALSE(isSupportedUsbDevice(0x1234, 0x00A5));

  using namespace Inkora::Skrib::ostream_operators;
  std::ostringstream os;
  // The stream state is set before printing to show that the device printer leaves it alone. The
  // device prints as lowercase four-digit hex fields joined by colons, with no fill. Afterwards
  // width 10, fill '*' and dec are still in force, so the following int pads to "********42".
  os << std::dec << std::setw(10) << std::setfill('*');
  os << Inkora::Skrib::UsbDeviceBase(0x00C1, 0x00A5, 0x0100);
  EXPECT_EQ(os.str(), "00c1:00a5:0100");
  EXPECT_EQ(os.width(), 10);
  EXPECT_EQ(os.fill(), '*');
  EXPECT_TRUE(os.flags() & std::ios::dec);
  os.str("");
  os << 42;
  EXPECT_EQ(os.str(), "********42");
}
