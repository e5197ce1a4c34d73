#include "SharedRegion.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace Inkora::capturo::Region {

bool waitOnWord(uint8_t* base, size_t offset, uint32_t seen, Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero())
    return true;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // A shared futex (no private flag): the waker may be another process.
  const long result =
      ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(base + offset), FUTEX_WAIT, seen, &timeout, nullptr, 0);
  return result != 0 && errno == ETIMEDOUT;
}

void wakeWord(uint8_t* base, size_t offset) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(base + offset), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void Spinner::pause(uint8_t* base, size_t offset, uint32_t seen, Clock::time_point deadline) {
  // Spin briefly: while the other side is busy its change usually comes
  // within microseconds, and a sleep would cost two context switches. The
  // clock is read every 32 attempts only.
  if (!m_sleeping) {
    if (m_attempts == 0)
      m_spinUntil = Clock::now() + SpinTime;
    ++m_attempts;
    if (m_attempts % 32 != 0 || Clock::now() < m_spinUntil) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#else
      std::this_thread::yield();
#endif
      return;
    }
    m_sleeping = true;
  }
  if (m_emptyWakeups >= EmptyWakeupLimit) {
    const auto now = Clock::now();
    if (now < deadline)
      std::this_thread::sleep_for(std::min<Clock::duration>(PollInterval, deadline - now));
    return;
  }
  // A legitimate waker changes the word before it wakes; coming back early
  // to the same value is the peer's doing (or rare chance).
  if (!waitOnWord(base, offset, seen, deadline) && load<uint32_t>(base, offset) == seen && Clock::now() < deadline)
    ++m_emptyWakeups;
}

bool SpinMutex::tryLock() {
  uint32_t seen = 0;
  if (__atomic_compare_exchange_n(reinterpret_cast<uint32_t*>(m_base + m_offset), &seen, 1u, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_SEQ_CST))
    return true;
  if (seen > 1)
    throw CorruptedError("lock word holds " + std::to_string(seen));
  return false;
}

bool SpinMutex::lockUntil(Clock::time_point deadline) {
  Spinner spinner;
  for (;;) {
    if (tryLock())
      return true;
    if (Clock::now() >= deadline)
      return false;
    spinner.pause(m_base, m_offset, 1, deadline);
  }
}

void SpinMutex::unlock() {
  compareExchange<uint32_t>(m_base, m_offset, 1, 0);
  wakeWord(m_base, m_offset);
}

bool RegionLock::lockFor(std::chrono::milliseconds timeout) {
  if (m_owns)
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  m_owns = m_mutex.lockUntil(Clock::now() + timeout);
  return m_owns;
}

void RegionLock::unlock() {
  if (!m_owns)
    throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
  m_owns = false;
  m_mutex.unlock();
}

void SpinCondition::notify(uint32_t command) {
  // Waiters register while holding the region lock, which the notifier
  // holds too: no registered waiter means nobody to notify, and the enter
  // lock need not be touched.
  if (load<uint32_t>(m_base, ConditionWaitersOffset) == 0)
    return;
  SpinMutex enter(m_base, ConditionEnterOffset);
  // Bounded: a peer that keeps the enter lock only costs this notification;
  // waiters also wake by their deadlines.
  if (!enter.lockUntil(Clock::now() + std::chrono::milliseconds(10)))
    return;
  if (load<uint32_t>(m_base, ConditionWaitersOffset) == 0) {
    enter.unlock();
    return;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(10);
  Spinner spinner;
  while (!compareExchange<uint32_t>(m_base, ConditionCommandOffset, CommandSleep, command)) {
    const uint32_t pending = load<uint32_t>(m_base, ConditionCommandOffset);
    if (pending > CommandNotifyAll) {
      enter.unlock();
      throw CorruptedError("condition command holds " + std::to_string(pending));
    }
    if (Clock::now() >= deadline) {
      enter.unlock(); // nobody consumes the previous command: give up this one
      return;
    }
    spinner.pause(m_base, ConditionCommandOffset, pending, deadline);
  }
  wakeWord(m_base, ConditionCommandOffset);
  wakeWord(m_base, ConditionEnterOffset); // waiters past their deadline sleep on the enter lock
  // The enter lock stays held; the waiter that completes the notification
  // releases it.
}

bool SpinCondition::waitUntil(RegionLock& lock, Clock::time_point deadline, const std::atomic<bool>* interrupted) {
  if (!lock.owns())
    throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
  if (Clock::now() >= deadline)
    return true;
  SpinMutex enter(m_base, ConditionEnterOffset);
  if (!enter.lockUntil(deadline))
    return true;
  fetchAdd<uint32_t>(m_base, ConditionWaitersOffset, 1);
  lock.unlock();
  enter.unlock();

  bool timedOut = false;
  bool releaseEnter = true;
  const auto giveUp = deadline + UnboundedWaitLimit; // only a broken peer gets here
  Spinner spinner;
  for (;;) {
    const uint32_t command = load<uint32_t>(m_base, ConditionCommandOffset);
    if (command == CommandNotifyOne) {
      if (compareExchange<uint32_t>(m_base, ConditionCommandOffset, CommandNotifyOne, CommandSleep)) {
        fetchAdd<uint32_t>(m_base, ConditionWaitersOffset, static_cast<uint32_t>(-1));
        wakeWord(m_base, ConditionCommandOffset);
        break;
      }
      continue;
    }
    if (command == CommandNotifyAll) {
      const uint32_t before = fetchAdd<uint32_t>(m_base, ConditionWaitersOffset, static_cast<uint32_t>(-1));
      if (before <= 1) {
        compareExchange<uint32_t>(m_base, ConditionCommandOffset, CommandNotifyAll, CommandSleep);
        wakeWord(m_base, ConditionCommandOffset);
      } else {
        releaseEnter = false; // the enter lock stays held for the remaining waiters
      }
      break;
    }
    if (command > CommandNotifyAll)
      throw CorruptedError("condition command holds " + std::to_string(command));
    const auto now = Clock::now();
    if (now < deadline && !(interrupted && interrupted->load())) {
      spinner.pause(m_base, ConditionCommandOffset, CommandSleep, deadline);
      continue;
    }
    // Past the deadline: leave as soon as the enter lock can be taken.
    if (enter.tryLock()) {
      fetchAdd<uint32_t>(m_base, ConditionWaitersOffset, static_cast<uint32_t>(-1));
      timedOut = true;
      break;
    }
    if (now >= giveUp) {
      // No notifier keeps the enter lock this long without a command for
      // the waiters: the peer holds it.
      throw CorruptedError("condition lock not released by the peer");
    }
    spinner.pause(m_base, ConditionEnterOffset, 1, std::min(giveUp, now + std::chrono::milliseconds(5)));
  }
  if (releaseEnter)
    enter.unlock();
  if (!lock.lockFor(UnboundedWaitLimit))
    throw CorruptedError("region lock not released by the peer");
  return timedOut;
}

} // namespace Inkora::capturo::Region
