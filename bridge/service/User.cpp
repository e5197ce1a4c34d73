/*
 * Resolves a uid to its account and supplementary groups with getpwuid_r and getgrouplist. Buffers
 * grow as those calls ask, and the function throws when either lookup fails.
 */
#include "User.hpp"

#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace Inkora::skrib_capturo::service {

User User::fromUid(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no limit (-1), in which case 16 KiB is used. On ERANGE the buffer doubles,
  // up to 1 MiB.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (error != 0 || !found)
    throw std::runtime_error("no user with uid " + std::to_string(uid));
  User user;
  user.uid = uid;
  user.gid = entry.pw_gid;
  user.name = entry.pw_name ? entry.pw_name : "";
  // A missing or empty home directory becomes "/".
  user.home = entry.pw_dir && *entry.pw_dir ? entry.pw_dir : "/";
  int count = 32;
  user.groups.resize(static_cast<size_t>(count));
  // When the array is too small, getgrouplist returns -1 and sets count to the size needed.
  // Example: a user in 40 groups fails once, the array grows to 40, and the retry succeeds. A
  // count that did not grow, or one above 65536, throws.
  while (::getgrouplist(user.name.c_str(), user.gid, user.groups.data(), &count) < 0) {
    if (count <= static_cast<int>(user.groups.size()) || count > 65536)
      throw std::runtime_error("cannot list the groups of " + user.name);
    user.groups.resize(static_cast<size_t>(count));
  }
  // Trims to the number actually filled, for example 5 of 32.
  user.groups.resize(static_cast<size_t>(count));
  return user;
}

} // namespace Inkora::skrib_capturo::service
