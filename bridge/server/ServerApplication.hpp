#pragma once

#include "SessionManager.hpp"

#include <Poco/Util/ServerApplication.h>

#include <memory>
#include <string>
#include <vector>

namespace Inkora::skrib_capturo::server {

/// The per-user server process: attaches the channel named on its command
/// line, serves page sessions over it, says "running", and waits for a
/// termination request (SIGTERM, SIGINT, or the service closing the
/// channel).
class ServerApplication : public Poco::Util::ServerApplication {
public:
  ~ServerApplication() override;

protected:
  /// The command line is "--port <base name>" only: options are not parsed
  /// by the frame, `main` checks them.
  void defineOptions(Poco::Util::OptionSet& options) override;
  int main(const std::vector<std::string>& args) override;

private:
  std::unique_ptr<SessionManager> m_sessionManager;
};

} // namespace Inkora::skrib_capturo::server
