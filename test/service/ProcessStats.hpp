#pragma once

// Threads and resident memory of a running process, from /proc.
#include "ServiceProcess.hpp"

#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace ServiceTest {

inline int threadCount(pid_t pid) {
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!tasks)
    return -1;
  int count = 0;
  while (dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.')
      ++count;
  closedir(tasks);
  return count;
}

/// VmRSS in KiB (-1 when the process is gone).
inline long residentKiB(pid_t pid) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}

} // namespace ServiceTest
