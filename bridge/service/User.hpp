#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace Inkora::skrib_capturo::service {

/// A local user a server runs for, resolved with its groups before any
/// process is started for it.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
  std::vector<gid_t> groups;

  /// Resolves the account; throws std::runtime_error when it does not exist.
  static User fromUid(uid_t uid);
};

} // namespace Inkora::skrib_capturo::service
