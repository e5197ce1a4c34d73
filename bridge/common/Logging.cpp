/*
 * Writes the process's log lines and keeps their settings current. configure reads the settings
 * file once, sets an all-or-nothing level mask and an optional log file path, then starts a
 * detached thread that watches the file's folder with inotify and reapplies the settings when that
 * file changes. Each statement goes through write, which fills a LogRecord from per-thread state
 * and the clock. format turns the record into one text line, and writeLine prints it to stdout and
 * appends it to the file. s_outputMutex guards both the output and s_logFilePath, while levelMask
 * is atomic and read without it.
 */
#include "Logging.hpp"

#include "Settings.hpp"

#include <Inkora/Linux/unique_fd.hpp>
#include <Inkora/setThreadName.hpp>

#include <cerrno>
#include <cxxabi.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>

namespace Inkora::capturo {

namespace fs = std::filesystem;

// Starts at 0, so every macro skips its statement until applyConfiguration turns logging on.
std::atomic<uint32_t> Logging::levelMask{0};
std::mutex Logging::s_outputMutex;
std::string Logging::s_logFilePath;

namespace {


// Per-thread copy of the process id and kernel thread id, each read once when the thread first
// logs, plus the trace depth that TraceScope raises and lowers.
struct ThreadState {
  uint32_t processId = static_cast<uint32_t>(::getpid());
  uint32_t threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
  int depth = 0;
  std::string message;
};

ThreadState& threadState() {
  // Constructed on the first call in each thread, so every thread gets its own depth starting at
  // 0.
  thread_local ThreadState state;
  return state;
}

// Keeps the text after the last backslash, or else after the last slash: "a/b/c.cpp" gives
// "c.cpp", and a name without either comes back whole.
std::string baseName(const std::string& file) {
  auto slash = file.rfind('\\');
  if (slash == std::string::npos)
    slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The default log file of a process, or empty when no folder can be found.
std::string defaultLogFile(const std::string& name) {
  fs::path folder;
  // Root uses the system folder; other users need an absolute XDG_STATE_HOME or HOME, and relative
  // values are skipped. For example, name "Server" with HOME=/home/u gives
  // /home/u/.local/state/inkoraSkrib/inkoraSkrib-Server.log.
  if (::geteuid() == 0) {
    folder = "/var/log/inkoraSkrib";
  } else if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    folder = fs::path(state) / "inkoraSkrib";
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    folder = fs::path(home) / ".local" / "state" / "inkoraSkrib";
  } else {
    return "";
  }
  std::error_code ec;
  // Failure is ignored here; if the folder is missing, writeLine's open fails later and only the
  // stdout copy is written.
  fs::create_directories(folder, ec);
  return (folder / ("inkoraSkrib-" + name + ".log")).string();
}

// A log file must never be an executable, least of all the process's own.
bool usableLogFile(const std::string& path) {
  // Relative paths are refused as well as empty ones.
  if (path.empty() || path.front() != '/')
    return false;
  std::error_code ec;
  // self stays empty when /proc/self/exe cannot be resolved, which skips the comparison with the
  // running executable.
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  const fs::path target = fs::weakly_canonical(path, ec);
  if (!ec && !self.empty() && target == self)
    return false;
  struct stat st {};
  // A path that does not exist yet passes, because stat fails; an existing one must be a regular
  // file with no execute bit.
  if (::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))))
    return false;
  return true;
}

} // namespace

std::string Logging::configurationPath() {
  return Settings::configurationPath();
}

// The setting named by `name` picks the log file, and "Logging" switches everything on or off.
bool Logging::applyConfiguration(const std::string& configPath, const std::string& name) {
  const Settings settings = Settings::loadFrom(configPath);
  if (!settings.readable())
    return false;
  // Only a number counts, as a missing or mistyped value means off.
  const std::optional<uint32_t> loggingValue = settings.number("Logging");
  const bool haveLogging = loggingValue.has_value();
  const unsigned long logging = loggingValue.value_or(0);
  const std::optional<std::string> logFileValue = settings.text(name);
  const bool haveLogFile = logFileValue.has_value();
  const std::string logFile = logFileValue.value_or("");

  // Turning logging off also clears the file path, so nothing is written anywhere.
  if (!haveLogging || logging == 0) {
    std::lock_guard<std::mutex> lock(s_outputMutex);
    s_logFilePath.clear();
    levelMask = 0;
    return true;
  }
  // A configured file is used only when usableLogFile accepts it; otherwise the per-user or system
  // default is used.
  std::string path = haveLogFile && usableLogFile(logFile) ? logFile : defaultLogFile(name);
  if (!path.empty()) {
    std::lock_guard<std::mutex> lock(s_outputMutex);
    s_logFilePath = path;
  }
  // Every bit is set, so all levels and all three trace kinds are written.
  levelMask = 0xFFFFFFFFu;
  return true;
}

namespace {

// Watches the configuration file's folder (editors replace files, and the
// file may not exist yet); no descriptor when it cannot be watched.
Inkora::unique_fd watchConfiguration(const fs::path& config) {
  // With std::nothrow the descriptor tests false when inotify_init1 fails. If adding the watch on
  // the parent folder fails, it is closed, so callers see no descriptor in either case.
  Inkora::unique_fd fd(::inotify_init1(IN_CLOEXEC), std::nothrow);
  if (fd && ::inotify_add_watch(fd.get(), config.parent_path().c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB) < 0)
    fd.close();
  return fd;
}

// Blocks in read; one read may return several events, and a batch triggers at most one reapply if
// any event names the configuration file. The loop ends on end of file or on any read error other
// than EINTR.
void monitor(Inkora::unique_fd fd, const fs::path& config, const std::string& name) {
  try {
    Inkora::setThreadName("Logging::configurationMonitor()");
    // Aligned so that the buffer can be read as inotify_event headers.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      bool changed = false;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (event->len > 0 && config.filename() == event->name)
          changed = true;
        // Each event is a header followed by `len` bytes of name, so this steps to the next
        // header.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (changed)
        Logging::applyConfiguration(config.string(), name);
    }
  } catch (...) {
    // The monitor ends; the configuration stays as it was.
  }
}

} // namespace

void Logging::configure(const std::string& name) {
  static std::once_flag once;
  // `name` is captured by reference, which holds because call_once runs the lambda before
  // configure returns.
  std::call_once(once, [&name] {
    // Watch first, then read: a change made meanwhile is not missed.
    const fs::path config = configurationPath();
    Inkora::unique_fd fd = watchConfiguration(config);
    applyConfiguration(config.string(), name);
    // The thread owns the descriptor and copies of the path and name, so it outlives this call;
    // detached, it runs until its read loop ends.
    if (fd)
      std::thread(monitor, std::move(fd), config, name).detach();
  });
}

// Blocks the calling thread. It does not apply the settings first, and it returns at once when the
// folder cannot be watched.
void Logging::configurationMonitor(const std::string& name) {
  const fs::path config = configurationPath();
  if (Inkora::unique_fd fd = watchConfiguration(config))
    monitor(std::move(fd), config, name);
}

std::string Logging::logFilePath() {
  std::lock_guard<std::mutex> lock(s_outputMutex);
  return s_logFilePath;
}

int& Logging::threadDepth() noexcept { return threadState().depth; }

// Example: "void Inkora::a::B::f(int)" ends the head at the '(' before "int", leaving "void
// Inkora::a::B::f", and the last space then gives "Inkora::a::B::f". Spaces and parentheses inside
// <...> are ignored.
std::string Logging::qualifiedName(const char* prettyFunction) {
  const std::string text = prettyFunction ? prettyFunction : "";
  // The parameter list is the first '(' outside template brackets.
  int angle = 0;
  size_t open = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<')
      ++angle;
    else if (c == '>' && angle > 0)
      --angle;
    else if (c == '(' && angle == 0) {
      // The i >= 8 test keeps the compare inside the string. For "bool S::operator()(int)" the '('
      // after "operator" is skipped and the next one ends the name, giving "S::operator()".
      if (i >= 8 && text.compare(i - 8, 8, "operator") == 0)
        continue; // operator() keeps its parentheses in the name
      open = i;
      break;
    }
  }
  std::string head = text.substr(0, open);
  // The return type ends at the last space outside template brackets.
  angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '<')
      ++angle;
    else if (head[i] == '>' && angle > 0)
      --angle;
    else if (head[i] == ' ' && angle == 0)
      start = i + 1;
  }
  // With no space outside brackets, start stays 0 and the whole head is the name.
  return head.substr(start);
}

// Line layout: process and thread ids as eight hex digits, UTC date and time with microseconds,
// two spaces per trace depth, then either a trace arrow or a tag, "[file@line] function() -- " and
// the message. Levels outside the switch get no tag.
std::string Logging::format(const LogRecord& r) {
  std::string line;
  line.reserve(96 + r.file.size() + r.function.size() + r.message.size());
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%08" PRIx32 " %08" PRIx32 " ", r.processId, r.threadId);
  line += prefix;

  std::tm utc{};
  const time_t seconds = static_cast<time_t>(r.seconds);
  ::gmtime_r(&seconds, &utc);
  char when[48];
  // Nanoseconds become microseconds: 123456789 ns prints as .123456.
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d.%06u ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, r.nanoseconds / 1000u);
  line += when;
  for (int i = 0; i < r.depth; ++i)
    line += "  ";

  std::string function = r.function;
  // "Inkora::capturo::X::f" is shortened to "capturo::X::f".
  if (function.rfind("Inkora::", 0) == 0)
    function.erase(0, 8);
  const std::string where = "[" + baseName(r.file) + "@" + std::to_string(r.line) + "] " + function + "() -- ";
  const char* tag = nullptr;
  switch (r.level) {
  case LogLevel_Emergency: tag = "EMERG:"; break;
  case LogLevel_Alert: tag = "ALERT:"; break;
  case LogLevel_Critical: tag = "CRIT:"; break;
  case LogLevel_Error: tag = "ERR:"; break;
  case LogLevel_Warning: tag = "WRN:"; break;
  case LogLevel_Notice: tag = "NOT:"; break;
  case LogLevel_Information: tag = "INF:"; break;
  case LogLevel_Debug: tag = "DBG:"; break;
  case LogLevel_TraceEnter: tag = "=>"; break;
  // Exit and unwind lines carry no location, because TraceScope passes no file or function for
  // them.
  case LogLevel_TraceExit:
    line += "<=";
    if (!r.message.empty())
      line += " return " + r.message;
    return line;
  case LogLevel_TraceUnwind:
    line += "<= (exception unwinding)";
    return line;
  default:
    break;
  }
  if (tag)
    line += tag;
  line += where;
  line += r.message;
  return line;
}

// Holding the mutex for both outputs keeps lines of different threads from interleaving. Reopening
// the file for every line means a changed path takes effect on the next line, and a deleted file
// is created again. O_NOFOLLOW refuses a symbolic link as the final component, and a failed open
// drops only the file copy.
void Logging::writeLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(s_outputMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (!s_logFilePath.empty()) {
    const Inkora::unique_fd fd(
        ::open(s_logFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640), std::nothrow);
    if (fd) {
      const std::string withEnd = line + "\n"; // one write: lines of processes sharing the file never mix
      (void)!::write(fd.get(), withEnd.data(), withEnd.size());
    }
  }
}

// Every failure inside is caught, so logging cannot throw into the caller. If clock_gettime fails,
// the time stays 0 and prints as 1970-01-01.
void Logging::write(uint32_t level, const char* file, int line, const char* prettyFunction,
                    const std::string& message) {
  try {
    ThreadState& state = threadState();
    LogRecord record;
    record.processId = state.processId;
    record.threadId = state.threadId;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0) {
      record.seconds = now.tv_sec;
      record.nanoseconds = static_cast<uint32_t>(now.tv_nsec);
    }
    record.depth = state.depth;
    record.line = line;
    record.level = level;
    record.file = file ? file : "";
    record.function = prettyFunction ? qualifiedName(prettyFunction) : "";
    record.message = message;
    writeLine(format(record));
  } catch (...) {
    // Out of memory: the line is dropped.
  }
}

// The count of uncaught exceptions taken here lets the destructor tell a normal return from
// unwinding. The depth is raised after the entry line and even when tracing is off, so every line
// written inside the scope is indented one step further.
TraceScope::TraceScope(const char* file, int line, const char* prettyFunction, const std::string* entryMessage)
    : m_uncaughtExceptions(std::uncaught_exceptions()) {
  if (Logging::enabled(LogLevel_TraceEnter))
    Logging::write(LogLevel_TraceEnter, file, line, prettyFunction, entryMessage ? *entryMessage : std::string());
  ++Logging::threadDepth();
}

TraceScope::~TraceScope() {
  if (Logging::enabled(LogLevel_TraceExit)) {
    // The exit line is written before the depth drops, so it sits at the same indent as the lines
    // inside the scope.
    if (std::uncaught_exceptions() == m_uncaughtExceptions)
      Logging::write(LogLevel_TraceExit, "", 0, nullptr, returnText);
    else
      Logging::write(LogLevel_TraceUnwind, "", 0, nullptr, std::string());
  }
  --Logging::threadDepth();
}

namespace {
// Falls back to the raw name when demangling fails; freeing a null pointer does nothing.
std::string typeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}
} // namespace

// Rethrowing the current exception is how its kind is found, so this must run inside a catch
// handler. std::system_error is caught before std::exception because it derives from it. The outer
// try drops any failure while building the message.
void logException() noexcept {
  try {
    std::string message;
    try {
      throw;
    } catch (const std::system_error& e) {
      message = std::string("unhandled std::system_error, type=") + typeName(typeid(e)) + " code = " +
                e.code().category().name() + ":" + std::to_string(e.code().value()) + " what = " +
                (e.what() ? e.what() : "(null)");
    } catch (const std::exception& e) {
      message = std::string("unhandled std::exception, type=") + typeName(typeid(e)) + " what = " +
                (e.what() ? e.what() : "(null)");
    } catch (...) {
      message = "unhandled exception, type=(unknown)";
    }
    if (Logging::enabled(LogLevel_Error))
      Logging::write(LogLevel_Error, __FILE__, __LINE__, "void Inkora::capturo::logException()", message);
  } catch (...) {
  }
}

} // namespace Inkora::capturo
