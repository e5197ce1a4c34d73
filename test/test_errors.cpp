// The error family: class-wide replaceable texts and the extra data.
#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/SerialProtocol.hpp>

#include <gtest/gtest.h>

#include <string>

using Inkora::Skrib::Interface;
namespace SerialProtocol = Inkora::Skrib::SerialProtocol;

namespace {

template <class Error, class... Args>
void checkMessageHook(const char* initial, Args... args) {
  SCOPED_TRACE(initial);
  EXPECT_STREQ(Error(args...).what(), initial);
  // Built before the text is replaced. It shows that what() of an error that already exists keeps
  // the text it was created with, even after set_message changes the class text.
  Error before(args...);
  // This is static so the buffer outlives every use. The pointer comparison further down shows the
  // class keeps the pointer it was given, so a temporary string would leave it dangling. There is
  // one such string per Error instantiation.
  static const std::string replacement = std::string("translated ") + initial;
  // set_message returns the text that was in force before. It is restored at the end so later
  // tests see the default name again.
  const char* previous = Error::set_message(replacement.c_str());
  EXPECT_STREQ(previous, initial);
  EXPECT_EQ(std::string(Error(args...).what()), replacement);
  EXPECT_STREQ(before.what(), initial); // earlier errors keep their text
  // EXPECT_EQ compares pointers here, not text. The class must hand back the very buffer it was
  // given.
  EXPECT_EQ(Error::set_message(previous), replacement.c_str());
  EXPECT_STREQ(Error(args...).what(), initial);
  // Every member of the family can be caught as the common base.
  EXPECT_THROW(throw Error(args...), Inkora::Skrib::runtime_error);
}

} // namespace

// The default text of each class is its own unqualified name.
TEST(Errors, EveryClassHasItsOwnReplaceableText) {
  checkMessageHook<Interface::not_connected_error>("not_connected_error");
  checkMessageHook<Interface::device_removed_error>("device_removed_error");
  checkMessageHook<Interface::write_not_supported_error>("write_not_supported_error");
  checkMessageHook<Interface::io_error>("io_error");
  checkMessageHook<Interface::timeout_error>("timeout_error");
  // The typed literals select the constructors that take a uint8_t value for set_error and a
  // uint16_t value for send_error.
  checkMessageHook<Interface::set_error>("set_error", uint8_t{4});
  checkMessageHook<Interface::send_error>("send_error", uint16_t{5});
  checkMessageHook<SerialProtocol::crc_error>("crc_error");
}

TEST(Errors, ExtraData) {
  EXPECT_EQ(Interface::set_error(0x21).value(), 0x21);
  // The one-argument form carries only the value and leaves packetId and reportId at zero.
  Interface::send_error shortForm(5);
  EXPECT_EQ(shortForm.value(), 5);
  EXPECT_EQ(shortForm.packetId(), 0);
  EXPECT_EQ(shortForm.reportId(), 0);
  // The three-argument form takes value, packet id and report id in that order. The copy checks
  // that all three survive copy construction.
  Interface::send_error full(0x8001, 0x0102, 3);
  Interface::send_error copy = full;
  EXPECT_EQ(copy.value(), 0x8001);
  EXPECT_EQ(copy.packetId(), 0x0102);
  EXPECT_EQ(copy.reportId(), 3);
}
