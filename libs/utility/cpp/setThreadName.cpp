#include <Inkora/setThreadName.hpp>

#include <cstring>
#include <string>

namespace Inkora {

namespace {
// Linux limits thread names to 15 characters plus the terminator; longer
// names are cut rather than refused so that the thread still gets a name.
void setName(pthread_t thread, const char* name) noexcept {
  if (name == nullptr)
    return;
  char buffer[16];
  std::strncpy(buffer, name, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  (void)pthread_setname_np(thread, buffer);
}
} // namespace

void setThreadName(const char* name) noexcept { setName(pthread_self(), name); }

void setThreadName(pthread_t thread, const char* name) noexcept { setName(thread, name); }

} // namespace Inkora
