/*
 * Builds ServiceSettings from the bridge's settings file, starting from the defaults. Each field
 * is replaced only when its setting is present and passes its checks; a rejected value is logged
 * and the default kept. The server path defaults to the server program beside this executable.
 */
#include "ServiceSettings.hpp"

#include "Logging.hpp"
#include "RequestPolicy.hpp"
#include "Settings.hpp"

#include <climits>
#include <unistd.h>

namespace Inkora::skrib_capturo::service {

namespace {

// Parent directory of a path: "/etc/x/cert.pem" gives "/etc/x", "/cert.pem" gives "/", and
// "cert.pem" with no slash gives ".".
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

std::string ServiceSettings::defaultServerPath() {
  char buffer[PATH_MAX];
  // readlink does not add a terminator, so the returned length bounds the string. On failure, a
  // fixed install path is used. Example: "/opt/b/inkoraSkrib_Service" yields
  // "/opt/b/inkoraSkrib_Server".
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0)
    return "/usr/local/bin/inkoraSkrib_Server";
  return directoryOf(std::string(buffer, static_cast<size_t>(length))) + "/inkoraSkrib_Server";
}

ServiceSettings ServiceSettings::load() {
  ServiceSettings result;
  const capturo::Settings settings = capturo::Settings::load();

  // The listening port.
  if (!settings.readable()) {
    LOG_ERROR("cannot open registry key: " << capturo::Settings::configurationPath() << " cannot be read");
  } else if (!settings.text("ServicePort")) {
    LOG_ERROR("cannot ready registry value: ServicePort is not set");
  } else {
    // Zero and values above 65535 are rejected; for example, 70000 leaves the default port 9000.
    const auto port = settings.number("ServicePort");
    if (!port || *port == 0 || *port > 65535)
      LOG_ERROR("registry value invalid");
    else
      result.port = static_cast<uint16_t>(*port);
  }

  if (const auto certificate = settings.text("Certificate"); certificate && !certificate->empty())
    result.certificate = *certificate;
  // Derived from whichever certificate path won, the setting or the default.
  result.caLocation = directoryOf(result.certificate) + "/pem";

  result.serverPath = defaultServerPath();
  if (const auto server = settings.text("Server"); server && !server->empty()) {
    // A relative path, or one that fails the access(X_OK) check, is refused and the default path
    // kept.
    if ((*server)[0] != '/')
      LOG_ERROR("Server setting '" << *server << "' is not an absolute path, using " << result.serverPath);
    else if (::access(server->c_str(), X_OK) != 0)
      LOG_ERROR("Server setting '" << *server << "' is not an executable file, using " << result.serverPath);
    else
      result.serverPath = *server;
  }

  if (settings.text("MaxMessageSize")) {
    const auto size = settings.number("MaxMessageSize");
    // Accepted range is 1024 to INT_MAX. For example, 512 is rejected and the 16 MiB default
    // stays.
    if (!size || *size < 1024 || *size > INT_MAX)
      LOG_ERROR("MaxMessageSize invalid, using " << result.maxMessageSize);
    else
      result.maxMessageSize = *size;
  }

  // When the setting is unset, the list stays empty, which means every origin is allowed.
  if (const auto origins = settings.text("AllowedOrigins"))
    result.allowedOrigins = capturo::RequestPolicy::splitList(*origins);

  if (const auto root = settings.text("RuntimeRoot"); root && !root->empty()) {
    if ((*root)[0] != '/')
      LOG_ERROR("RuntimeRoot '" << *root << "' is not an absolute path, using " << result.runtimeRoot);
    else
      result.runtimeRoot = *root;
  }
  return result;
}

} // namespace Inkora::skrib_capturo::service
