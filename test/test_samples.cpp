// The sample programs, run as a user would: without a tablet, and with
// virtual USB tablets attached through inkoraSkrib_VirtualTablet; Ctrl-C ends
// the captures.
#include "support/Pipe.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;

namespace {

/// A program with its standard output on a pipe.
struct Program {
  pid_t pid = -1;
  Inkora::unique_fd out;
  std::string output;

  explicit Program(std::vector<std::string> args) {
    InkoraTest::Pipe stdoutPipe(O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutPipe.writeEnd.get(), 1);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    out = std::move(stdoutPipe.readEnd);
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  /// Reads output until `text` appears or the time is up.
  bool waitFor(const std::string& text, std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{out.get(), POLLIN, 0};
      if (poll(&pfd, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = read(out.get(), buffer, sizeof buffer);
        if (n <= 0)
          break;
        output.append(buffer, static_cast<size_t>(n));
      }
    }
    return output.find(text) != std::string::npos;
  }
  /// Reads the rest and returns the exit status (-1 when it did not end).
  int finish(std::chrono::seconds timeout = 20s) {
    waitFor("\x01never", timeout > 5s ? 5s : timeout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        waitFor("\x01never", 1s);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
};

std::string sample(const char* name) { return std::string(SAMPLES_DIR) + "/" + name; }

/// Sets an environment variable for the programs started meanwhile.
struct ScopedEnvironment {
  std::string name;
  bool had = false;
  std::string previous;
  ScopedEnvironment(std::string variable, const std::string& value) : name(std::move(variable)) {
    if (const char* old = std::getenv(name.c_str())) {
      had = true;
      previous = old;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (had)
      ::setenv(name.c_str(), previous.c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

} // namespace

TEST(Samples, WithoutATablet) {
  struct Case {
    const char* program;
    const char* output;
  };
  for (auto c : {Case{"cpp/usbDevicesDemo", "none found\n"}, Case{"c/usbDevicesDemoC", "no usb devices found\n"},
                 Case{"c/simpleDemoC", "no devices found!\n"}, Case{"c/simpleTabletDemoC", "no devices found!\n"}}) {
    SCOPED_TRACE(c.program);
    Program p({sample(c.program)});
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(p.output, c.output);
  }
  Program components({sample("c/componentDemoC")});
  EXPECT_EQ(components.finish(), 0);
  EXPECT_EQ(components.output.rfind("Component Files:\n  \"", 0), 0u);
  EXPECT_NE(components.output.find("Diagnostic Information [0]:\n"), std::string::npos);
}

TEST(Samples, ListingVirtualTablets) {
  Program cpp({VIRTUAL_TABLET, "usb", "--", sample("cpp/usbDevicesDemo")});
  EXPECT_EQ(cpp.finish(), 0);
  EXPECT_EQ(cpp.output, "00c1:00a5:0100 \n");
  Program c({VIRTUAL_TABLET, "usb", "--count", "2", "--", sample("c/usbDevicesDemoC")});
  EXPECT_EQ(c.finish(), 0);
  // One line each, bus and address in decimal, in enumeration order.
  EXPECT_TRUE(c.output == "00c1:00a5:0100 1 3\n00c1:00a5:0100 1 2\n" ||
              c.output == "00c1:00a5:0100 1 2\n00c1:00a5:0100 1 3\n")
      << c.output;
}

TEST(Samples, CapturesEndWithCtrlCAndAClearScreen) {
  for (const char* program : {"c/simpleDemoC", "c/simpleTabletDemoC"}) {
    SCOPED_TRACE(program);
    const std::string screen = ::testing::TempDir() + "sample_screen.png";
    Program p({VIRTUAL_TABLET, "usb", "--screen", screen, "--", sample(program)});
    ASSERT_TRUE(p.waitFor("Connected!\n"));
    ASSERT_TRUE(p.waitFor("setClearScreen()... Ok!\n"));
    ASSERT_TRUE(p.waitFor("0 0   0  9840  5040\n")) << p.output; // the pen left the tablet
    kill(p.pid, SIGINT);                                          // passed on to the sample
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(p.output.find("error"), std::string::npos) << p.output;
    const auto last = p.output.rfind("setClearScreen()... Ok!\n");
    EXPECT_GT(last, p.output.find("setClearScreen()... Ok!\n")); // cleared again after the capture
    EXPECT_NE(p.output.find("penDataOptionMode = 0\n"), std::string::npos);
    EXPECT_NE(p.output.find("1 1 1433  1440  3240\n"), std::string::npos); // a pen line in the printed format
    QImage image(QString::fromStdString(screen));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(400, 240) & 0xFFFFFF, 0xFFFFFFu); // the screen was cleared
  }
}

// The emulated USB bus answers through Unix sockets, whose paths hold at most
// 108 bytes: a deep TMPDIR (a deep checkout, a user's own setting) must not
// break a USB capture or a TLS session.
TEST(Samples, CaptureAndTlsSessionWithADeepTemporaryFolder) {
  std::string deep = ::testing::TempDir();
  if (deep.empty() || deep.back() != '/')
    deep += '/';
  deep += "deep";
  const std::string folderName(60, 'd');
  while (deep.size() < 200)
    deep += "/" + folderName.substr(0, std::min<size_t>(folderName.size(), 200 - deep.size() - 1));
  ASSERT_EQ(deep.size(), 200u);
  for (size_t slash = deep.find('/', 1); slash != std::string::npos; slash = deep.find('/', slash + 1))
    ::mkdir(deep.substr(0, slash).c_str(), 0700);
  ASSERT_TRUE(::mkdir(deep.c_str(), 0700) == 0 || errno == EEXIST);

  std::optional<ScopedEnvironment> tmp(std::in_place, "TMPDIR", deep);
  Program usb({VIRTUAL_TABLET, "usb", "--", sample("cpp/captureDemo"), "usb", "20"});
  Program tls({VIRTUAL_TABLET, "tls", "--", sample("cpp/captureDemo"), "tls", "20"});
  tmp.reset();

  EXPECT_EQ(usb.finish(60s), 0) << usb.output;
  EXPECT_NE(usb.output.find("capturing; sign on the tablet\n"), std::string::npos) << usb.output;
  EXPECT_NE(usb.output.find("pen rdy=1 sw=1"), std::string::npos) << usb.output;
  EXPECT_EQ(tls.finish(60s), 0) << tls.output;
  EXPECT_NE(tls.output.find("session established\n"), std::string::npos) << tls.output;
  EXPECT_NE(tls.output.find("pen rdy=1 sw=1"), std::string::npos) << tls.output;
}

// libusb that cannot be initialised throws its bare code: the listing says so
// and the programs still end normally.
TEST(Samples, ListingWhenLibusbCannotStart) {
  ScopedEnvironment preload("LD_PRELOAD", LIBUSB_INIT_FAILS);
  Program cpp({sample("cpp/usbDevicesDemo")});
  EXPECT_EQ(cpp.finish(), 0);
  EXPECT_EQ(cpp.output, "Exception:LIBUSB_ERROR_OTHER\n");
  Program components({sample("c/componentDemoC")});
  EXPECT_EQ(components.finish(), 0);
  EXPECT_NE(components.output.find("USB tablets:\n  cannot be listed: LIBUSB_ERROR_OTHER\n"), std::string::npos)
      << components.output;
}

