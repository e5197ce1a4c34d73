#pragma once

#include <string>

namespace Inkora::skrib_capturo::service {

/// Writes the service's TLS identity: a P-256 key and a self-signed
/// certificate for 127.0.0.1 and localhost, both in one PEM file of mode
/// 0600 (the TLS context reads key and certificate from the same file).
class CertificateCreator {
public:
  static constexpr int ValidityDays = 3 * 365;

  /// Creates the file (and its directory when missing), replacing an older
  /// one atomically. Throws std::runtime_error with a clear text on failure.
  static void create(const std::string& path);
};

} // namespace Inkora::skrib_capturo::service
