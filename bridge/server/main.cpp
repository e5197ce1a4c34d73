// inkoraSkrib_Server: the per-user process of the browser bridge, started by
// the service as "inkoraSkrib_Server --port <base name>".
#include "Logging.hpp"
#include "ServerApplication.hpp"
#include "Settings.hpp"

#include <Inkora/Linux/unique_fd.hpp>
#include <Poco/Net/Net.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int InvalidCommandLine = 13;

// Termination requests are taken by the main thread's wait; every thread
// inherits this mask, so no other thread is killed by them.
void blockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Without "ServerConsole" the server's log lines go only to its log file;
// with it they are also written to the terminal it runs in, if any.
void applyConsoleSetting() {
  const auto console = Inkora::capturo::Settings::load().number("ServerConsole");
  if (console && *console != 0)
    return;
  const Inkora::unique_fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC), std::nothrow);
  if (null)
    ::dup2(null.get(), STDOUT_FILENO);
}

} // namespace

int main(int argc, char** argv) {
  blockTerminationSignals();
  applyConsoleSetting();
  Inkora::capturo::Logging::configure("Server");
  int exitCode = 0;
  try {
    TRACE_FUNCTION_SCOPE(trace);
    std::vector<std::string> args(argv, argv + argc);
    std::string commandLine;
    for (const auto& arg : args)
      commandLine += (commandLine.empty() ? "" : " ") + arg;
    LOG_DEBUG(commandLine);
    if (args.size() == 3 && args[1] == "--port") {
      Poco::Net::initializeNetwork();
      {
        Inkora::skrib_capturo::server::ServerApplication application;
        exitCode = application.run(args);
      }
      Poco::Net::uninitializeNetwork();
    } else {
      LOG_ERROR("Invalid command line");
      exitCode = InvalidCommandLine;
    }
    LOG_DEBUG("server exiting normally");
    trace.returnText = std::to_string(exitCode);
  } catch (const std::exception& e) {
    LOG_ERROR("Unhandled exception in server main: " << e.what());
    exitCode = -1;
  } catch (...) {
    LOG_ERROR("Unhandled exception in server main: unknown exception");
    exitCode = -1;
  }
  return exitCode;
}
