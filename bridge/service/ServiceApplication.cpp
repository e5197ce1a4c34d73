/*
 * Parses the command line, then either writes a certificate or runs the service. Running
 * configures logging, routes SIGINT and SIGTERM to a StopEvent, ignores SIGPIPE and starts the
 * HTTPS server. It then watches for user logoffs and blocks until the stop event is set, after
 * which it stops the server. Console mode is forced whenever the effective uid is not root.
 */
#include "ServiceApplication.hpp"

#include "CertificateCreator.hpp"
#include "HTTPServer.hpp"
#include "Logging.hpp"
#include "LogoffWatch.hpp"
#include "ServiceSettings.hpp"
#include "Settings.hpp"
#include "StopEvent.hpp"

#include <csignal>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Inkora::capturo {

namespace {

using skrib_capturo::service::HTTPServer;
using skrib_capturo::service::ServiceSettings;
using skrib_capturo::service::StopEvent;

void printUsage() {
  std::cerr << "usage: inkoraSkrib_Service [--console]\n"
               "       inkoraSkrib_Service --create-certificate [PATH]\n";
}

// A path argument (args[2]) wins. Otherwise the Certificate setting is used, and the built-in
// default when that setting is unset or empty. Returns the exit code.
int createCertificate(const std::vector<std::string>& args) {
  std::string path;
  if (args.size() == 3) {
    path = args[2];
  } else {
    const auto setting = Settings::load().text("Certificate");
    path = setting && !setting->empty() ? *setting : ServiceSettings::DefaultCertificate;
  }
  try {
    skrib_capturo::service::CertificateCreator::create(path);
  } catch (const std::exception& e) {
    std::cerr << "inkoraSkrib_Service: " << e.what() << "\n";
    return 1;
  }
  std::cout << "certificate and key written to " << path << "\n";
  return 0;
}

// Only a std::runtime_error from run() is printed to stderr. Any other failure, including loading
// settings or creating the server, reaches the outer catch and is only logged. Either way the exit
// code is 1.
int mainLoop(StopEvent& stopEvent, bool consoleMode) {
  TRACE_FUNCTION_SCOPE(trace);
  int exitCode = 0;
  try {
    const ServiceSettings settings = ServiceSettings::load();
    std::shared_ptr<HTTPServer> server = HTTPServer::create(settings, consoleMode, ::geteuid());
    try {
      server->run();
    } catch (const std::runtime_error& e) {
      // One clear line, wherever logging goes.
      std::cerr << "inkoraSkrib_Service: " << e.what() << std::endl;
      LOG_ERROR(e.what());
      exitCode = 1;
    }
    if (exitCode == 0) {
      LOG_INFO((consoleMode ? "console mode, serving uid " + std::to_string(::geteuid()) + " only"
                            : std::string("service mode, serving every local user")));
      {
        // The callback looks up the current HTTPServer instance on each call rather than capturing
        // server, and does nothing when there is none. The watch is destroyed before
        // server->stop() is called.
        skrib_capturo::service::LogoffWatch logoffWatch(settings.runtimeRoot, [](uid_t uid) {
          if (auto listener = HTTPServer::instance())
            listener->onSessionLogoff(uid);
        });
        stopEvent.wait();
        LOG_INFO("stopping");
      }
      server->stop();
    }
    // Released inside the try, so a failure while tearing the server down is caught and logged
    // too.
    server.reset();
  } catch (...) {
    LOG_WARNING("exception");
    logException();
    exitCode = 1;
  }
  trace.returnText = std::to_string(exitCode);
  return exitCode;
}

} // namespace

int serviceMain(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // --create-certificate takes zero or one path and runs before logging and signal setup.
  if (args.size() >= 2 && args[1] == "--create-certificate" && args.size() <= 3)
    return createCertificate(args);
  bool console = false;
  if (args.size() == 2 && args[1] == "--console") {
    console = true;
  } else if (args.size() != 1) {
    printUsage();
    return 1;
  }

  Logging::configure("Service");
  TRACE_FUNCTION_SCOPE(trace);
  StopEvent stopEvent;
  // Exit code 1 when the eventfd could not be created or either handler could not be installed.
  if (!stopEvent.valid() || !StopEvent::installSignalHandlers(stopEvent)) {
    trace.returnText = "1";
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN); // a page that went away is an error code, not a signal
  // Example: run as uid 1000 without --console, geteuid() is not 0, so console mode still applies.
  const bool consoleMode = console || ::geteuid() != 0;
  const int exitCode = mainLoop(stopEvent, consoleMode);
  trace.returnText = std::to_string(exitCode);
  return exitCode;
}

} // namespace Inkora::capturo
