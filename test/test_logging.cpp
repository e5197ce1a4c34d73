// The bridge's logging facility: line format, traces, exceptions and the
// configuration file, switched while the process runs.
#include "Logging.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace Inkora::capturo;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds a record with fixed process, thread, time and source values so formatted lines can be
// compared with exact strings. Only level, depth and message vary.
LogRecord record(uint32_t level, int depth, const std::string& message) {
  LogRecord r;
  r.processId = 0x1a2c;
  r.threadId = 0x2f10;
  r.seconds = 1709647629; // 2024-03-05 14:07:09 UTC
  r.nanoseconds = 42117999;
  r.depth = depth;
  r.line = 42;
  r.level = level;
  // The path uses backslashes. The golden lines expect only the file name, so directories are cut
  // at backslashes as well as at the forward slashes tested further down.
  r.file = "C:\\src\\bridge\\example.cpp";
  // The golden lines drop the leading namespace of this name and keep the rest.
  r.function = "Inkora::skrib_capturo::service::Server::ioReaderThread";
  r.message = message;
  return r;
}

// Each test gets its own directory under the gtest temp dir, named with the process id so parallel
// test processes do not collide. The constructor wipes leftovers from an earlier run.
struct LogFile {
  fs::path dir = fs::path(::testing::TempDir()) / ("logging_" + std::to_string(::getpid()));
  fs::path config = dir / "capturo.conf";
  fs::path log = dir / "server.log";
  LogFile() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Writes a temporary file and renames it over the configuration. A watcher then sees the file
  // replaced whole, never half-written.
  void writeConfig(const std::string& text) {
    const fs::path temp = dir / "capturo.conf.new";
    std::ofstream(temp) << text;
    fs::rename(temp, config); // as editors do
  }
  // Reads the log file line by line. A missing file gives an empty vector.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
};

// The part of a line after the time stamp.
std::string tail(const std::string& line) { return line.substr(45); }

} // namespace

TEST(LogFormat, GoldenLines) {
  struct Case {
    uint32_t level;
    int depth;
    std::string message;
    std::string expected;
  };
  // The prefix has the process and thread ids as 8 hex digits and the time with microseconds. The
  // 42117999 ns are cut to .042117, not rounded.
  const std::string prefix = "00001a2c 00002f10 2024-03-05 14:07:09.042117 ";
  // Depth indents two spaces per level, so depth 2 gives four spaces. A trace exit prints "return
  // X" only for a non-empty message. An unwind ignores its message. The unknown level 0x1000 gets
  // no tag at all.
  const Case cases[] = {
      {LogLevel_Debug, 2, "server process died, restarting",
       prefix + "    DBG:[example.cpp@42] skrib_capturo::service::Server::ioReaderThread() -- server process died, restarting"},
      {LogLevel_Error, 0, "x", prefix + "ERR:[example.cpp@42] skrib_capturo::service::Server::ioReaderThread() -- x"},
      {LogLevel_Emergency, 0, "", prefix + "EMERG:[example.cpp@42] skrib_capturo::service::Server::ioReaderThread() -- "},
      {LogLevel_TraceEnter, 1, "connectionId=7",
       prefix + "  =>[example.cpp@42] skrib_capturo::service::Server::ioReaderThread() -- connectionId=7"},
      {LogLevel_TraceExit, 1, "0", prefix + "  <= return 0"},
      {LogLevel_TraceExit, 0, "", prefix + "<="},
      {LogLevel_TraceUnwind, 3, "ignored", prefix + "      <= (exception unwinding)"},
      {0x1000, 0, "m", prefix + "[example.cpp@42] skrib_capturo::service::Server::ioReaderThread() -- m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Logging::format(record(c.level, c.depth, c.message)), c.expected);

  LogRecord other = record(LogLevel_Warning, 0, "m");
  other.file = "src/a/y.cpp";
  // Here the namespace follows std:: rather than leading the name, so it is kept.
  other.function = "std::Inkora::f";
  EXPECT_EQ(tail(Logging::format(other)), "WRN:[y.cpp@42] std::Inkora::f() -- m");
  other.file = "plain.cpp";
  EXPECT_EQ(tail(Logging::format(other)), "WRN:[plain.cpp@42] std::Inkora::f() -- m");
  LogRecord zeroTime = record(LogLevel_Information, 0, "m");
  zeroTime.seconds = 0;
  zeroTime.nanoseconds = 0;
  // substr(18, 27) skips the two ids and their spaces (18 characters). It takes the 26-character
  // stamp plus its trailing space, so 18 + 27 = 45, which is the offset tail uses. A zero time
  // must still format as a full stamp.
  EXPECT_EQ(Logging::format(zeroTime).substr(18, 27), "1970-01-01 00:00:00.000000 ");
}

// qualifiedName takes a pretty-function style signature and keeps only the qualified name. It
// drops the return type and parameter list even when the return type itself holds parentheses or
// template arguments, while operator() keeps its own parentheses and constructors keep their
// repeated name.
TEST(LogFormat, QualifiedNamesFromPrettyFunctions) {
  EXPECT_EQ(Logging::qualifiedName("void Inkora::capturo::Foo::bar(int) const"), "Inkora::capturo::Foo::bar");
  EXPECT_EQ(Logging::qualifiedName("std::function<void(int)> Inkora::make(std::vector<int>)"), "Inkora::make");
  EXPECT_EQ(Logging::qualifiedName("int main()"), "main");
  EXPECT_EQ(Logging::qualifiedName("void Inkora::X::operator()(int)"), "Inkora::X::operator()");
  EXPECT_EQ(Logging::qualifiedName("Inkora::X::X()"), "Inkora::X::X");
}

namespace {

// returnText is set only on a normal return, which gives the "<= return 0" line. When the throw
// unwinds the scope, the unwinding line is logged instead.
int traced(bool fail, LogFile& file) {
  TRACE_FUNCTION_SCOPE(scope);
  LOG_INFO("inside " << 1);
  if (fail)
    throw std::runtime_error("failing");
  scope.returnText = "0";
  (void)file;
  return 0;
}

// Two trace scopes in one function: the second is indented one level deeper, and the exit lines
// close the innermost scope first.
void tracedWithMessage() {
  TRACE_FUNCTION_MESSAGE("connectionId=" << 42);
  TRACE_FUNCTION();
}

} // namespace

TEST(LogOutput, TracesIndentAndExceptionsAreClassified) {
  LogFile file;
  // Logging=1 turns logging on, and the Server key names this process's log file. The second
  // argument of applyConfiguration selects which key is read.
  file.writeConfig("Logging=1\nServer=" + file.log.string() + "\n");
  ASSERT_TRUE(Logging::applyConfiguration(file.config.string(), "Server"));
  EXPECT_EQ(Logging::logFilePath(), file.log.string());

  traced(false, file);
  EXPECT_THROW(traced(true, file), std::runtime_error);
  tracedWithMessage();
  try {
    throw std::system_error(std::make_error_code(std::errc::io_error), "port");
  } catch (...) {
    logException();
  }
  try {
    throw 5;
  } catch (...) {
    logException();
  }
  try {
    throw std::out_of_range("range");
  } catch (...) {
    logException();
  }
  // Every scope has closed, including the one left by the exception, so this thread's depth is
  // back to zero.
  EXPECT_EQ(Logging::threadDepth(), 0);

  std::vector<std::string> tails;
  for (const auto& line : file.lines()) {
    // Each line must start with the fixed-width prefix. Source line numbers are then replaced by N
    // so the expectations do not depend on where the code sits.
    ASSERT_TRUE(std::regex_match(line, std::regex("[0-9a-f]{8} [0-9a-f]{8} \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} .*")))
        << line;
    tails.push_back(std::regex_replace(tail(line), std::regex("@[0-9]+\\]"), "@N]"));
  }
  // logException sorts the current exception into three cases. A system_error is reported with its
  // code and what(), another std::exception with its type name and what(), and anything else as
  // unknown.
  const std::vector<std::string> expected = {
      "=>[test_logging.cpp@N] {anonymous}::traced() -- ",
      "  INF:[test_logging.cpp@N] {anonymous}::traced() -- inside 1",
      "  <= return 0",
      "=>[test_logging.cpp@N] {anonymous}::traced() -- ",
      "  INF:[test_logging.cpp@N] {anonymous}::traced() -- inside 1",
      "  <= (exception unwinding)",
      "=>[test_logging.cpp@N] {anonymous}::tracedWithMessage() -- connectionId=42",
      "  =>[test_logging.cpp@N] {anonymous}::tracedWithMessage() -- ",
      "    <=",
      "  <=",
      "ERR:[Logging.cpp@N] capturo::logException() -- unhandled std::system_error, type=std::system_error code = generic:5 what = port: Input/output error",
      "ERR:[Logging.cpp@N] capturo::logException() -- unhandled exception, type=(unknown)",
      "ERR:[Logging.cpp@N] capturo::logException() -- unhandled std::exception, type=std::out_of_range what = range",
  };
  EXPECT_EQ(tails, expected);
}

TEST(LogOutput, ConfigurationValues) {
  LogFile file;
  struct Case {
    const char* name;
    std::string config;
    uint32_t mask;
    std::string path;
  };
  // This is the running test binary. A configuration that names it as the log file must be
  // refused, so the log can never overwrite the executable.
  const std::string self = fs::canonical("/proc/self/exe").string();
  // When the configured path is refused or absent, the test expects a fixed path under /var/log
  // only when running as root, and otherwise no known path.
  const std::string fallback = ::geteuid() == 0 ? "/var/log/inkoraSkrib/inkoraSkrib-Server.log" : "";
  // Any numeric Logging value other than 0 turns all levels on, including "0x10" with spaces
  // around the '='. A non-number or a missing switch means off. Comment lines and other processes'
  // keys are skipped.
  const Case cases[] = {
      {"on with file", "Logging=1\nServer=" + file.log.string(), 0xFFFFFFFF, file.log.string()},
      {"off", "Logging=0\nServer=" + file.log.string(), 0, ""},
      {"missing switch", "Server=" + file.log.string(), 0, ""},
      {"not a number", "Logging=yes\nServer=" + file.log.string(), 0, ""},
      {"other process's value ignored", "Logging = 0x10\n# comment\nService=/tmp/service.log", 0xFFFFFFFF, fallback},
      {"own executable refused", "Logging=1\nServer=" + self, 0xFFFFFFFF, fallback},
      {"relative path refused", "Logging=1\nServer=server.log", 0xFFFFFFFF, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file.writeConfig(c.config);
    ASSERT_TRUE(Logging::applyConfiguration(file.config.string(), "Server"));
    EXPECT_EQ(Logging::levelMask.load(), c.mask);
    // With logging on and no expected path (a non-root fallback), there is nothing to compare, so
    // only the rule against the executable is checked.
    if (!c.path.empty() || c.mask == 0) {
      EXPECT_EQ(Logging::logFilePath(), c.path);
    }
    EXPECT_NE(Logging::logFilePath(), self);
  }
  const uint32_t before = Logging::levelMask.load();
  // A missing configuration file makes applyConfiguration return false.
  EXPECT_FALSE(Logging::applyConfiguration((file.dir / "missing.conf").string(), "Server"));
  EXPECT_EQ(Logging::levelMask.load(), before); // no configuration: nothing changes
}

TEST(LogOutput, DisabledStatementsAreNotComposed) {
  LogFile file;
  file.writeConfig("Logging=0\n");
  ASSERT_TRUE(Logging::applyConfiguration(file.config.string(), "Server"));
  int evaluated = 0;
  auto expensive = [&] { return ++evaluated; };
  // The macro must test the mask before building the stream expression. evaluated staying 0 proves
  // expensive() never ran.
  LOG_DEBUG("value " << expensive());
  EXPECT_EQ(evaluated, 0);
}

TEST(LogOutput, SwitchingLoggingWhileRunning) {
  LogFile file;
  file.writeConfig("Logging=0\nServer=" + file.log.string() + "\n");
  ::setenv("INKORA_CAPTURO_CONFIG", file.config.c_str(), 1);
  Logging::configure("Server");
  EXPECT_EQ(Logging::levelMask.load(), 0u);
  LOG_INFO("not written");

  // Polls every 5 ms for up to 5 s, because the rewritten file is picked up asynchronously.
  auto waitForMask = [](uint32_t mask) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Logging::levelMask.load() != mask && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return Logging::levelMask.load() == mask;
  };
  file.writeConfig("Logging=1\nServer=" + file.log.string() + "\n");
  ASSERT_TRUE(waitForMask(0xFFFFFFFF));
  LOG_INFO("written");
  // This switches logging off and also drops the Server key, so the log path is expected to be
  // cleared.
  file.writeConfig("Logging=0\n");
  ASSERT_TRUE(waitForMask(0));
  EXPECT_EQ(Logging::logFilePath(), "");
  LOG_INFO("not written either");
  const auto lines = file.lines();
  // Only the message logged while logging was on reaches the file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("-- written"), std::string::npos);
}
