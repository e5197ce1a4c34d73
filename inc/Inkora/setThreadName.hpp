#pragma once

#include <Inkora/Export.h>

#include <pthread.h>

namespace Inkora {

/// Names the calling thread (visible in debuggers and /proc). Failures, such
/// as a name longer than the system allows, are ignored.
INKORA_API void setThreadName(const char* name) noexcept;

/// Names the given thread.
INKORA_API void setThreadName(pthread_t thread, const char* name) noexcept;

} // namespace Inkora
