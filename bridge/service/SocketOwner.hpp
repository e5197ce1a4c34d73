#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Inkora::skrib_capturo::service {

/// The user that owns the client end of a local TCP (IPv4) connection,
/// asked from the kernel through netlink sock_diag with the exact
/// four-tuple. Fails closed: no answer, a socket that is not ESTABLISHED or
/// one without an inode (a closed client) yields no owner, never uid 0.
class SocketOwner {
public:
  static std::optional<uid_t> ownerOfClient(const std::string& clientAddress, uint16_t clientPort,
                                            const std::string& serverAddress, uint16_t serverPort);
};

} // namespace Inkora::skrib_capturo::service
