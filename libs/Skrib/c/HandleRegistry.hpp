#pragma once
// Private to the C interface: the set of live handles.

#include <atomic>
#include <mutex>

namespace Inkora::CApi {

/// The live handles of the C interface. Ordinary calls check a handle with
/// contains(); the wake-up calls, which must be safe in a signal handler,
/// use a handle through use(), which takes no lock and allocates nothing.
/// remove() waits until no use() holds the handle any more, so a handle is
/// never used after its removal, also by a signal handler or another thread.
class HandleRegistry {
public:
  HandleRegistry() = default;
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;
  ~HandleRegistry();

  void add(const void* handle);
  /// False when the handle was not registered.
  bool remove(const void* handle);
  bool contains(const void* handle) const noexcept;

  /// Calls `action` while `handle` cannot be removed; false (without
  /// calling) when it is not registered. Lock-free and signal-safe when
  /// `action` is.
  template <class Action>
  bool use(const void* handle, Action&& action) noexcept {
    if (!handle)
      return false;
    for (Chunk* chunk = &m_first; chunk; chunk = chunk->next.load()) {
      for (Slot& slot : chunk->slots) {
        if (slot.handle.load() != handle)
          continue;
        slot.users.fetch_add(1);
        const bool live = slot.handle.load() == handle; // not removed meanwhile
        if (live)
          action();
        slot.users.fetch_sub(1);
        if (live)
          return true;
      }
    }
    return false;
  }

private:
  struct Slot {
    std::atomic<const void*> handle{nullptr};
    std::atomic<int> users{0};
  };
  // Slots live in chunks that are only ever appended, so a lock-free reader
  // never meets freed memory.
  struct Chunk {
    Slot slots[64];
    std::atomic<Chunk*> next{nullptr};
  };
  Chunk m_first;
  std::mutex m_mutex; // adds and removals
};

} // namespace Inkora::CApi
