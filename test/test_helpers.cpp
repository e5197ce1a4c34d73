// Generic helpers: unique_handle ownership rules and thread naming.
#include <Inkora/setThreadName.hpp>
#include <Inkora/unique_handle.hpp>

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Records each value passed to IntTraits::close, in order, so a test can see which handles were
// closed and when. It is shared by all tests, so each test clears it first.
std::vector<int> closed;

// Under these traits any non-negative int is a valid handle and -1 is the empty value. close only
// records the value.
struct IntTraits {
  static int invalid() noexcept { return -1; }
  static bool is_valid(int h) noexcept { return h >= 0; }
  static void close(int h) noexcept { closed.push_back(h); }
  [[noreturn]] static void throw_invalid_handle_exception() { throw std::runtime_error("invalid handle"); }
};

using Handle = Inkora::unique_handle<int, IntTraits>;

} // namespace

TEST(UniqueHandle, OwnsClosesAndMoves) {
  closed.clear();
  {
    Handle a(3);
    EXPECT_TRUE(a);
    EXPECT_EQ(a.get(), 3);
    // Moving leaves the source empty, so only b will close 3.
    Handle b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 3);
    b.reset(4); // closes 3
    EXPECT_EQ(closed, (std::vector<int>{3}));
    b.reset(4); // same value: nothing closed
    EXPECT_EQ(closed, (std::vector<int>{3}));
    // release gives up ownership without closing and leaves the handle holding invalid(), which is
    // -1.
    EXPECT_EQ(b.release(), 4);
    EXPECT_EQ(b.get(), -1);
    Handle c(5);
    // Move assignment closes the old value 5 before taking 6.
    c = Handle(6);
    EXPECT_EQ(closed, (std::vector<int>{3, 5}));
  }
  EXPECT_EQ(closed, (std::vector<int>{3, 5, 6})); // released 4 is not closed
}

TEST(UniqueHandle, InvalidValueThrowsUnlessNothrow) {
  closed.clear();
  // Building from an invalid value throws through throw_invalid_handle_exception. The std::nothrow
  // overload gives an empty handle instead.
  EXPECT_THROW(Handle(-1), std::runtime_error);
  Handle h(-1, std::nothrow);
  EXPECT_FALSE(h);
  EXPECT_THROW(h.reset(-1), std::runtime_error);
  h.reset(7, std::nothrow);
  // close records 7 and leaves h empty.
  h.close();
  EXPECT_FALSE(h);
  EXPECT_EQ(closed, (std::vector<int>{7}));
}

TEST(ThreadName, NamesCurrentAndOtherThread) {
  std::thread t([] {
    Inkora::setThreadName("SerialInterface::readerThread"); // cut to the 15 characters Linux allows
    char name[32] = {};
    // The 32-byte buffer is larger than the 16 bytes (15 plus terminator) a Linux thread name can
    // take.
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "SerialInterface");
  });
  t.join();
  // This overload names a given thread, here the main one, instead of the caller.
  Inkora::setThreadName(pthread_self(), "main-test");
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  EXPECT_STREQ(name, "main-test");
  // A null name must be accepted; the name is not checked afterwards.
  Inkora::setThreadName(nullptr); // ignored
}
