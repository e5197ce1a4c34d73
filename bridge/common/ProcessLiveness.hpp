#pragma once

#include <sys/types.h>

namespace Inkora::capturo {

/// True when a process with this id exists and has not ended: a zombie (an
/// ended process nobody has reaped) counts as ended, and so does a process
/// of any user that /proc no longer lists.
bool processRunning(pid_t pid);

} // namespace Inkora::capturo
