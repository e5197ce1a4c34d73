/*
 * Runs the per-user server. main requires exactly two arguments, the second naming the channel. It
 * loads that channel, starts the session manager on it, signals the named event and then blocks
 * until termination. The destructor tears the sessions down before the frame ends.
 */
#include "ServerApplication.hpp"

#include "Logging.hpp"
#include "Settings.hpp"
#include "WaitProcessEvent.hpp"

namespace Inkora::skrib_capturo::server {

namespace {

std::chrono::seconds sessionTimeout() {
  const auto seconds = capturo::Settings::load().number("SessionTimeout");
  // A missing, zero or negative setting falls back to the manager's default of 600 seconds.
  return seconds && *seconds > 0 ? std::chrono::seconds(*seconds) : SessionManager::DefaultTimeout;
}

} // namespace

ServerApplication::~ServerApplication() {
  try {
    // An exception from tearing down the sessions is logged and swallowed, so it cannot leave the
    // destructor.
    m_sessionManager.reset();
  } catch (...) {
    capturo::logException();
  }
}

void ServerApplication::defineOptions(Poco::Util::OptionSet& options) {
  Poco::Util::ServerApplication::defineOptions(options);
  stopOptionsProcessing();
}

int ServerApplication::main(const std::vector<std::string>& args) {
  TRACE_FUNCTION();
  if (args.size() != 2) {
    LOG_ERROR("args incorrect length");
    return 1;
  }
  try {
    auto io = std::make_unique<capturo::IOResource>();
    if (io->load(args[1])) {
      // When the service closes the channel there is nothing left to serve:
      // ask for termination so the normal shutdown runs.
      m_sessionManager = std::make_unique<SessionManager>(std::move(io), sessionTimeout(),
                                                          [] { Poco::Util::ServerApplication::terminate(); });
      if (capturo::WaitProcessEvent::signalEvent(args[1]))
        waitForTerminationRequest();
    }
  } catch (const std::exception& e) {
    LOG_DEBUG("Exception in ServerApplication::main: " << e.what());
  }
  LOG_DEBUG("stopping DCA");
  return 0;
}

} // namespace Inkora::skrib_capturo::server
