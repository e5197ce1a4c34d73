/*
 * Keeps the set of live handles in a chain of chunks of 64 slots each. add() and remove() take the
 * mutex; contains() and the header's use() walk the chain without it. Chunks are freed only by the
 * destructor, so a slot can be reused but its memory stays valid while the registry lives.
 */
#include "HandleRegistry.hpp"

#include <sched.h>

namespace Inkora::CApi {

HandleRegistry::~HandleRegistry() {
  Chunk* chunk = m_first.next.load();
  while (chunk) {
    Chunk* next = chunk->next.load();
    delete chunk;
    chunk = next;
  }
}

void HandleRegistry::add(const void* handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Chunk* last = &m_first;
  // The first empty slot in any chunk is reused, so a new chunk is made only when every slot in
  // the chain is taken.
  for (Chunk* chunk = &m_first; chunk; chunk = chunk->next.load()) {
    for (Slot& slot : chunk->slots) {
      if (!slot.handle.load()) {
        slot.handle.store(handle);
        return;
      }
    }
    last = chunk;
  }
  Chunk* fresh = new Chunk;
  fresh->slots[0].handle.store(handle);
  // The slot is filled before the link is stored, so a lock-free reader that reaches the new chunk
  // already sees the handle in it.
  last->next.store(fresh); // published whole
}

bool HandleRegistry::remove(const void* handle) {
  if (!handle)
    return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Chunk* chunk = &m_first; chunk; chunk = chunk->next.load()) {
    for (Slot& slot : chunk->slots) {
      if (slot.handle.load() != handle)
        continue;
      // Clearing the slot first makes any later use() skip it, so only earlier users can still be
      // counted.
      slot.handle.store(nullptr);
      // A use() that saw the handle before it was cleared finishes first; it
      // never blocks, so this wait is short.
      while (slot.users.load() != 0)
        ::sched_yield();
      return true;
    }
  }
  return false;
}

bool HandleRegistry::contains(const void* handle) const noexcept {
  if (!handle)
    return false;
  for (const Chunk* chunk = &m_first; chunk; chunk = chunk->next.load())
    for (const Slot& slot : chunk->slots)
      if (slot.handle.load() == handle)
        return true;
  return false;
}

} // namespace Inkora::CApi
