#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Inkora::skrib_capturo::service {

/// The service's settings, read from the bridge's settings file:
/// "ServicePort", "Certificate", "Server", "MaxMessageSize",
/// "AllowedOrigins" and "RuntimeRoot".
struct ServiceSettings {
  static constexpr uint16_t DefaultPort = 9000;
  static constexpr size_t DefaultMaxMessageSize = 16u << 20;
  static constexpr const char* DefaultCertificate = "/etc/inkoraSkrib/servercert.pem";
  static constexpr const char* DefaultRuntimeRoot = "/run/user";

  uint16_t port = DefaultPort;
  std::string certificate = DefaultCertificate;
  std::string caLocation; ///< the directory "pem" beside the certificate
  std::string serverPath; ///< absolute path of the server program
  size_t maxMessageSize = DefaultMaxMessageSize;
  std::vector<std::string> allowedOrigins; ///< empty: every origin
  std::string runtimeRoot = DefaultRuntimeRoot;

  /// Reads the settings file in use, logging every fallback to a default.
  static ServiceSettings load();

  /// The server program installed beside this executable.
  static std::string defaultServerPath();
};

} // namespace Inkora::skrib_capturo::service
