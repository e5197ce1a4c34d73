/*
 * Adapts POSIX file descriptors to unique_handle: -1 means none, any non-negative value counts as
 * open and is released with ::close, whose result is discarded.
 */
#pragma once

#include <Inkora/unique_handle.hpp>

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace Inkora {

struct FileDescriptorTraits {
  static int invalid() noexcept { return -1; }
  static bool is_valid(int fd) noexcept { return fd >= 0; }
  static void close(int fd) noexcept { (void)::close(fd); }
  [[noreturn]] static void throw_invalid_handle_exception() {
    // errno is read only when this throws, so call it right after the failing system call, before
    // anything else can change errno.
    throw std::system_error(errno, std::generic_category());
  }
};

/// Owner of a POSIX file descriptor.
using unique_fd = unique_handle<int, FileDescriptorTraits>;

} // namespace Inkora
