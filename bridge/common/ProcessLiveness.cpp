/*
 * Reads the first line of /proc/<pid>/stat and takes the state letter two characters after the
 * last ')'. Non-positive ids, unreadable or short entries, and the states Z, X and x all count as
 * not running.
 */
#include "ProcessLiveness.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace Inkora::capturo {

bool processRunning(pid_t pid) {
  if (pid <= 0)
    return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return false;
  // "pid (command) state ...": the command may itself contain ") ".
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size())
    return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

} // namespace Inkora::capturo
