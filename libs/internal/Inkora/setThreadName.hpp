// Internal to the SDK and the bridge: not installed, not part of the SDK's
// interface, subject to change without notice.
#pragma once

#include <pthread.h>

namespace Inkora {

/// Names the calling thread (visible in debuggers and /proc). Failures, such
/// as a name longer than the system allows, are ignored.
void setThreadName(const char* name) noexcept;

/// Names the given thread.
void setThreadName(pthread_t thread, const char* name) noexcept;

} // namespace Inkora
