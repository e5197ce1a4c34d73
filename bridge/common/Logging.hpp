#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>

namespace Inkora::capturo {

/// Levels of a log statement: one bit each of the process-wide mask.
enum LogLevel : uint32_t {
  LogLevel_Emergency = 0x1,
  LogLevel_Alert = 0x2,
  LogLevel_Critical = 0x4,
  LogLevel_Error = 0x8,
  LogLevel_Warning = 0x10,
  LogLevel_Notice = 0x20,
  LogLevel_Information = 0x40,
  LogLevel_Debug = 0x80,
  LogLevel_TraceUnwind = 0x200000, ///< exit from a traced function by an exception
  LogLevel_TraceExit = 0x400000,   ///< normal exit from a traced function
  LogLevel_TraceEnter = 0x800000   ///< entry into a traced function
};

/// One line's worth of data, in the order it is built.
struct LogRecord {
  uint32_t processId = 0;
  uint32_t threadId = 0;
  int64_t seconds = 0;      ///< UTC seconds since 1970
  uint32_t nanoseconds = 0;
  int depth = 0;
  int line = 0;
  uint32_t level = 0;
  std::string file;
  std::string function;
  std::string message;
};

/// The bridge's logging facility: one line per event to standard output
/// and, when configured, appended to a log file.
///
/// Configuration lives in one machine-wide file (default
/// /etc/inkoraSkrib/capturo.conf, or the path in INKORA_CAPTURO_CONFIG) of
/// "Name=value" lines: "Logging" (a number; non-zero writes every level and
/// trace kind), "Service" and "Server" (each process's log file). The file
/// is watched with inotify, so changes take effect while the process runs.
/// Without a log-file value the service (root) writes to
/// /var/log/inkoraSkrib/inkoraSkrib-Service.log and a server to
/// $XDG_STATE_HOME/inkoraSkrib/inkoraSkrib-Server.log (default
/// ~/.local/state). The debugger-output copy of other platforms has no
/// counterpart here: standard output and the file carry every line.
class Logging {
public:
  static std::atomic<uint32_t> levelMask;

  static bool enabled(uint32_t level) noexcept { return (levelMask.load() & level) != 0; }

  /// Reads the configuration once and starts the monitor thread; later
  /// calls do nothing. `name` is "Server" or "Service".
  static void configure(const std::string& name);

  /// Reads the configuration file `configPath` and applies it for `name`
  /// (what configure and the monitor do each time). Returns false when the
  /// file cannot be read, leaving everything unchanged.
  static bool applyConfiguration(const std::string& configPath, const std::string& name);

  /// The configuration file in use.
  static std::string configurationPath();

  /// Watches the configuration file and re-applies it on every change;
  /// runs until the process ends.
  static void configurationMonitor(const std::string& name);

  static std::string logFilePath();

  /// Formats one record as a line, without the line end.
  static std::string format(const LogRecord& record);

  /// Writes one statement of the calling thread (used by the macros).
  static void write(uint32_t level, const char* file, int line, const char* prettyFunction, const std::string& message);

  /// "Inkora::a::B::f" from a compiler's pretty function text.
  static std::string qualifiedName(const char* prettyFunction);

  /// The calling thread's trace depth.
  static int& threadDepth() noexcept;

private:
  static void writeLine(const std::string& line);
  static std::mutex s_outputMutex;
  static std::string s_logFilePath;
};

/// Writes an entry line at construction and an exit line at destruction.
class TraceScope {
public:
  TraceScope(const char* file, int line, const char* prettyFunction, const std::string* entryMessage);
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;
  ~TraceScope();

  /// Text written with the exit line (" return " + text).
  std::string returnText;

private:
  int m_uncaughtExceptions;
};

/// Writes the exception being handled as an error; call inside a catch
/// handler.
void logException() noexcept;

} // namespace Inkora::capturo

#define INKORA_LOG_AT(level, streamExpression)                                                                      \
  do {                                                                                                              \
    if (::Inkora::capturo::Logging::enabled(level)) {                                                               \
      std::ostringstream inkoraLogStream_;                                                                          \
      inkoraLogStream_ << streamExpression;                                                                         \
      ::Inkora::capturo::Logging::write(level, __FILE__, __LINE__, __PRETTY_FUNCTION__, inkoraLogStream_.str());    \
    }                                                                                                               \
  } while (0)

#define LOG_ERROR(x) INKORA_LOG_AT(::Inkora::capturo::LogLevel_Error, x)
#define LOG_WARNING(x) INKORA_LOG_AT(::Inkora::capturo::LogLevel_Warning, x)
#define LOG_INFO(x) INKORA_LOG_AT(::Inkora::capturo::LogLevel_Information, x)
#define LOG_DEBUG(x) INKORA_LOG_AT(::Inkora::capturo::LogLevel_Debug, x)

#define INKORA_TRACE_CONCAT2(a, b) a##b
#define INKORA_TRACE_CONCAT(a, b) INKORA_TRACE_CONCAT2(a, b)

/// Traces the enclosing function; `TRACE_FUNCTION_SCOPE` names the scope so
/// that the function can set its returnText.
#define TRACE_FUNCTION_SCOPE(scopeName)                                                                             \
  ::Inkora::capturo::TraceScope scopeName(__FILE__, __LINE__, __PRETTY_FUNCTION__, nullptr)
#define TRACE_FUNCTION() TRACE_FUNCTION_SCOPE(INKORA_TRACE_CONCAT(inkoraTrace_, __LINE__))
#define TRACE_FUNCTION_MESSAGE(streamExpression)                                                                    \
  std::string INKORA_TRACE_CONCAT(inkoraTraceMessage_, __LINE__);                                                   \
  if (::Inkora::capturo::Logging::enabled(::Inkora::capturo::LogLevel_TraceEnter)) {                                \
    std::ostringstream inkoraTraceStream_;                                                                          \
    inkoraTraceStream_ << streamExpression;                                                                         \
    INKORA_TRACE_CONCAT(inkoraTraceMessage_, __LINE__) = inkoraTraceStream_.str();                                  \
  }                                                                                                                 \
  ::Inkora::capturo::TraceScope INKORA_TRACE_CONCAT(inkoraTrace_, __LINE__)(                                        \
      __FILE__, __LINE__, __PRETTY_FUNCTION__, &INKORA_TRACE_CONCAT(inkoraTraceMessage_, __LINE__))
