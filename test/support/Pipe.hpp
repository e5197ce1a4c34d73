#pragma once

#include <Inkora/Linux/unique_fd.hpp>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace InkoraTest {

/// Both ends of a pipe, each with its owner.
struct Pipe {
  Inkora::unique_fd readEnd;
  Inkora::unique_fd writeEnd;

  explicit Pipe(int flags = 0) {
    int ends[2];
    if (::pipe2(ends, flags) != 0)
      throw std::runtime_error("pipe failed");
    readEnd.reset(ends[0], std::nothrow);
    writeEnd.reset(ends[1], std::nothrow);
  }
};

} // namespace InkoraTest
