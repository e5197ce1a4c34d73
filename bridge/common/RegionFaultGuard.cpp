/*
 * Keeps a table of address ranges together with a SIGBUS handler that is installed on the first
 * add. When a fault lands inside a listed range, the handler maps zero-filled private anonymous
 * memory over that whole range and marks its slot broken, so the faulting access is retried on
 * those pages. add takes the first free slot, growing the chain of blocks when needed, and returns
 * its index; remove clears the range, and broken reads the flag. Faults outside every range go to
 * the previous handler, or else to the default action.
 */
#include "RegionFaultGuard.hpp"

#include <atomic>
#include <csignal>
#include <mutex>
#include <new>
#include <sys/mman.h>

namespace Inkora::capturo {

namespace {

constexpr int SlotsPerBlock = 64;

struct Guarded {
  std::atomic<uintptr_t> address{0};
  std::atomic<size_t> size{0};
  std::atomic<bool> broken{false};
};

// The table is a chain of blocks that only grows: the signal handler walks
// it without a lock, so a block, once linked, is never freed or moved.
struct Block {
  Guarded slots[SlotsPerBlock];
  std::atomic<Block*> next{nullptr};
};

Block firstBlock;
std::mutex tableMutex;
struct sigaction previousAction;
bool installed = false;

// Slot 70 is the second block's slot 6. Negative slots, and slots past the end of the chain, give
// null.
Guarded* find(int slot) {
  if (slot < 0)
    return nullptr;
  Block* block = &firstBlock;
  for (int i = slot / SlotsPerBlock; block && i > 0; --i)
    block = block->next.load();
  return block ? &block->slots[slot % SlotsPerBlock] : nullptr;
}

void onBusError(int signal, siginfo_t* info, void* context) {
  const auto fault = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Block* block = &firstBlock; block; block = block->next.load()) {
    for (auto& g : block->slots) {
      const uintptr_t start = g.address.load();
      const size_t size = g.size.load();
      // The whole guarded range is replaced, not just the faulting page.
      if (start != 0 && fault >= start && fault < start + size) {
        // mmap is async-signal-safe in practice on Linux: the faulting
        // access is retried on the private pages.
        if (::mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE,
                   MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
          g.broken = true;
          return;
        }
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
  std::lock_guard<std::mutex> lock(tableMutex);
  if (!installed) {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    // SA_NODEFER lets a SIGBUS raised inside the handler reach it again instead of staying
    // blocked.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &previousAction) != 0)
      return -1;
    installed = true;
  }
  int index = 0;
  for (Block* block = &firstBlock;; block = block->next.load()) {
    for (auto& g : block->slots) {
      if (g.address.load() == 0) {
        g.broken = false;
        g.size = size;
        // The address is stored last because the handler skips slots whose address is 0; this way
        // a slot is never seen before its size is set.
        g.address = reinterpret_cast<uintptr_t>(address);
        return index;
      }
      ++index;
    }
    if (!block->next.load()) {
      // When allocation fails, add returns -1 and the chain stays as it was.
      Block* added = new (std::nothrow) Block;
      if (!added)
        return -1;
      block->next.store(added);
    }
  }
}

void RegionFaultGuard::remove(int slot) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (Guarded* g = find(slot)) {
    g->address = 0;
    g->size = 0;
  }
}

// Reads without the lock, as the handler does; an unknown slot reads as not broken.
bool RegionFaultGuard::broken(int slot) {
  const Guarded* g = find(slot);
  return g && g->broken.load();
}

} // namespace Inkora::capturo
