#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <system_error>

// Layout of one shared-memory region of the service/server channel and the
// lock protocol that lives inside it. Both processes use exactly this layout.
namespace Inkora::capturo::Region {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the region layout is little-endian");

constexpr size_t SlotCount = 1024;
constexpr size_t SlotSize = 1056;
constexpr size_t DataSize = 1024;
constexpr size_t Size = 0x108028;

constexpr size_t ReadIndexOffset = 0x108000;
constexpr size_t WriteIndexOffset = 0x108008;
constexpr size_t MutexOffset = 0x108010;
constexpr size_t ConditionEnterOffset = 0x108014;
constexpr size_t ConditionCommandOffset = 0x108018;
constexpr size_t ConditionWaitersOffset = 0x10801C;
constexpr size_t ClosingOffset = 0x108020;
constexpr size_t PeerAttachedOffset = 0x108021;
constexpr size_t PeerProcessIdOffset = 0x108024;

constexpr size_t SlotNextOffset = 0;
constexpr size_t SlotStateOffset = 8;
constexpr size_t SlotLastOffset = 16;
constexpr size_t SlotLengthOffset = 24;
constexpr size_t SlotDataOffset = 32;

constexpr uint32_t CommandSleep = 0;
constexpr uint32_t CommandNotifyOne = 1;
constexpr uint32_t CommandNotifyAll = 2;

using Clock = std::chrono::steady_clock;

// Sequentially consistent access to words of the shared region: every store
// is a full barrier, so a reader that sees a slot's state sees its contents.
template <class T>
T load(const uint8_t* base, size_t offset) {
  return __atomic_load_n(reinterpret_cast<const T*>(base + offset), __ATOMIC_SEQ_CST);
}
template <class T>
void store(uint8_t* base, size_t offset, T value) {
  __atomic_store_n(reinterpret_cast<T*>(base + offset), value, __ATOMIC_SEQ_CST);
}
template <class T>
bool compareExchange(uint8_t* base, size_t offset, T expected, T desired) {
  return __atomic_compare_exchange_n(reinterpret_cast<T*>(base + offset), &expected, desired, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
template <class T>
T fetchAdd(uint8_t* base, size_t offset, T delta) {
  return __atomic_fetch_add(reinterpret_cast<T*>(base + offset), delta, __ATOMIC_SEQ_CST);
}

/// A word of the region holds a value the protocol never writes there, or
/// the peer keeps a lock beyond any legitimate use: the region is broken.
class CorruptedError : public std::runtime_error {
public:
  explicit CorruptedError(const std::string& what) : std::runtime_error(what) {}
};

/// Sleeps in the kernel while the 32-bit word still holds `seen`, at most
/// until `deadline`; the side that changes the word wakes it. Returns false
/// when it came back before the deadline (woken, or the word differed).
bool waitOnWord(uint8_t* base, size_t offset, uint32_t seen, Clock::time_point deadline);
/// Wakes every thread of any process sleeping on the word.
void wakeWord(uint8_t* base, size_t offset);

/// Counts failed attempts of a wait loop: for a few microseconds the waiter
/// only pauses the processor; after that it sleeps on the word it waits for.
/// The peer can wake such a sleeper without changing the word (or flip it
/// back and forth); after a few such empty wake-ups the waiter stops
/// sleeping on the word and only looks at it every few milliseconds, so that
/// the peer cannot make this side spin.
class Spinner {
public:
  static constexpr std::chrono::microseconds SpinTime{30};
  static constexpr int EmptyWakeupLimit = 8;
  static constexpr std::chrono::milliseconds PollInterval{5};
  void pause(uint8_t* base, size_t offset, uint32_t seen, Clock::time_point deadline);

private:
  int m_attempts = 0;
  int m_emptyWakeups = 0;
  bool m_sleeping = false;
  Clock::time_point m_spinUntil{};
};

/// A lock word of the region: 0 free, 1 held.
class SpinMutex {
public:
  SpinMutex(uint8_t* base, size_t offset) : m_base(base), m_offset(offset) {}
  /// Throws CorruptedError when the word holds neither 0 nor 1.
  bool tryLock();
  /// False when the deadline passes first; throws CorruptedError when the
  /// word holds neither 0 nor 1 (such a lock can never be taken).
  bool lockUntil(Clock::time_point deadline);
  void unlock();

private:
  uint8_t* m_base;
  size_t m_offset;
};

/// Ownership of the region mutex, like std::unique_lock.
class RegionLock {
public:
  explicit RegionLock(uint8_t* base) : m_mutex(base, MutexOffset) {}
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;
  ~RegionLock() {
    if (m_owns)
      m_mutex.unlock();
  }
  /// Throws resource_deadlock_would_occur when already held.
  bool lockFor(std::chrono::milliseconds timeout);
  void unlock();
  bool owns() const { return m_owns; }

private:
  SpinMutex m_mutex;
  bool m_owns = false;
};

/// The region's condition variable: enter lock, command, waiter count.
class SpinCondition {
public:
  // Notifications are sent while holding the region lock.
  explicit SpinCondition(uint8_t* base) : m_base(base) {}
  void notifyOne() { notify(CommandNotifyOne); }
  void notifyAll() { notify(CommandNotifyAll); }
  /// Releases `lock`, waits for a notification or the deadline, and takes
  /// `lock` again. Returns true when it timed out. Throws operation_not_permitted
  /// when `lock` is not held.
  /// A set `interrupted` flag ends the wait like a time-out.
  /// Throws CorruptedError when a word of the condition holds a value the
  /// protocol never writes, or the peer keeps `lock` for UnboundedWaitLimit;
  /// `lock` is then not held.
  bool waitUntil(RegionLock& lock, Clock::time_point deadline, const std::atomic<bool>* interrupted = nullptr);

private:
  void notify(uint32_t command);
  uint8_t* m_base;
};

/// The limit of waits that the protocol leaves open, so that a peer that
/// never releases a word cannot hang this side.
constexpr std::chrono::milliseconds UnboundedWaitLimit{2000};

} // namespace Inkora::capturo::Region
