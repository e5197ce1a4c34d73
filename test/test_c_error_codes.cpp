// The C interface's result code and message for every error class. The
// mapping from exceptions to codes is internal to the library, so this test
// links the SDK's objects rather than the shared library.
#include "support/LastException.hpp"

#include <inkoraSkrib.h>

#include "../libs/Skrib/c/CApi.hpp"

#include <Inkora/Skrib/SerialProtocol.hpp>
#include <Inkora/Skrib/Tablet.hpp>

#include <gtest/gtest.h>

#include <string>
#include <system_error>

using namespace Inkora::Skrib;
using InkoraTest::lastException;

namespace {

// Throws the value it is given and maps it from inside the catch block, because failFromException
// takes no argument and can only see the exception currently being handled; it returns the C
// result code and records the code and message that lastException reads back.
template <class E>
int mapped(E exception) {
  try {
    throw exception;
  } catch (...) {
    return Inkora::CApi::failFromException();
  }
}

} // namespace

TEST(CInterface, EveryErrorClassHasItsResultCode) {
  struct Case {
    int result;
    int code;
    std::string message;
    // A plain function pointer, so each case's lambda must capture nothing, and each call raises
    // its exception afresh.
    int (*raise)();
  };
  // Each row gives the expected result, stored code and message start. For set_error and
  // send_error the stored code is the exception's own argument (4, 0x8001), not the result. The
  // system_error row stores the errno value of io_error, and its message starts with the category
  // name. A thrown text pointer and a thrown int are mapped too.
  const Case cases[] = {
      {11, 11, "not_connected_error", [] { return mapped(Interface::not_connected_error()); }},
      {12, 12, "device_removed_error", [] { return mapped(Interface::device_removed_error()); }},
      {13, 13, "write_not_supported_error", [] { return mapped(Interface::write_not_supported_error()); }},
      {14, 14, "io_error", [] { return mapped(Interface::io_error()); }},
      {15, 15, "timeout_error", [] { return mapped(Interface::timeout_error()); }},
      {16, 4, "set_error", [] { return mapped(Interface::set_error(4)); }},
      {6, 0x8001, "send_error", [] { return mapped(Interface::send_error(0x8001)); }},
      {6, 6, "crc_error", [] { return mapped(SerialProtocol::crc_error()); }},
      {5, 5, "not_supported_error", [] { return mapped(Tablet::not_supported_error()); }},
      {10, 5, "generic: io", [] { return mapped(std::system_error(std::make_error_code(std::errc::io_error), "io")); }},
      {9, 9, "API failed", [] { return mapped(std::runtime_error("API failed")); }},
      {6, 6, "Error flattening image", [] { return mapped<const char*>("Error flattening image"); }},
      {8, 8, "unknown exception", [] { return mapped(42); }},
  };
  // SCOPED_TRACE tags any failure with the case's message, so a failing row can be found in the
  // loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.raise(), c.result);
    const auto [code, message] = lastException();
    EXPECT_EQ(code, c.code);
    // rfind at position 0 only tests that the message begins with the expected text, so text the
    // library adds after it does not matter.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}
