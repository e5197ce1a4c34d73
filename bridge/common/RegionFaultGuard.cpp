#include "RegionFaultGuard.hpp"

#include <atomic>
#include <csignal>
#include <mutex>
#include <sys/mman.h>

namespace Inkora::capturo {

namespace {

constexpr int Slots = 64;

struct Guarded {
  std::atomic<uintptr_t> address{0};
  std::atomic<size_t> size{0};
  std::atomic<bool> broken{false};
};

Guarded guarded[Slots];
std::mutex slotsMutex;
struct sigaction previousAction;
bool installed = false;

void onBusError(int signal, siginfo_t* info, void* context) {
  const auto fault = reinterpret_cast<uintptr_t>(info->si_addr);
  for (auto& g : guarded) {
    const uintptr_t start = g.address.load();
    const size_t size = g.size.load();
    if (start != 0 && fault >= start && fault < start + size) {
      // mmap is async-signal-safe in practice on Linux: the faulting access
      // is retried on the private pages.
      if (::mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE,
                 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
        g.broken = true;
        return;
      }
    }
  }
  // Not ours: behave as if we had never been here.
  if (previousAction.sa_flags & SA_SIGINFO) {
    if (previousAction.sa_sigaction) {
      previousAction.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

} // namespace

int RegionFaultGuard::add(uint8_t* address, size_t size) {
  std::lock_guard<std::mutex> lock(slotsMutex);
  if (!installed) {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &previousAction) != 0)
      return -1;
    installed = true;
  }
  for (int i = 0; i < Slots; ++i) {
    if (guarded[i].address.load() == 0) {
      guarded[i].broken = false;
      guarded[i].size = size;
      guarded[i].address = reinterpret_cast<uintptr_t>(address);
      return i;
    }
  }
  return -1;
}

void RegionFaultGuard::remove(int slot) {
  if (slot < 0 || slot >= Slots)
    return;
  std::lock_guard<std::mutex> lock(slotsMutex);
  guarded[slot].address = 0;
  guarded[slot].size = 0;
}

bool RegionFaultGuard::broken(int slot) { return slot >= 0 && slot < Slots && guarded[slot].broken.load(); }

} // namespace Inkora::capturo
