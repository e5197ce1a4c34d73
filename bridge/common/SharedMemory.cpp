/*
 * Runs one side of a ring-buffer channel inside a POSIX shared memory object shared by an owner
 * and a single peer. reset chooses create or attach; both map the object through map, which
 * registers it with RegionFaultGuard before it is used. write and read take the region lock and
 * wait on the shared condition for room or data. They then copy one chunk into or out of the slot
 * at the write or read index, advance that index along the slot's link, and notify the other side.
 * Every value read from the region is checked first, and any violation goes through corrupt, after
 * which the object refuses all further use. The owner ends the channel by setting the closing
 * flag; the peer sees it and throws DestroySharedMemoryError.
 */
#include "SharedMemory.hpp"

#include "ChannelErrors.hpp"
#include "Logging.hpp"
#include "ProcessLiveness.hpp"
#include "RegionFaultGuard.hpp"

#include <Inkora/Linux/unique_fd.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Inkora::capturo {

using namespace Region;
using namespace std::chrono_literals;

namespace {

// Bounds each region lock attempt, each wait for room or data on the writer side, and the owner's
// wait for the peer to leave on detach.
constexpr auto LockTimeout = 10ms;

// Whether the last idle wait of a reader in this process ended idle; shared
// by all readers of the process, as a hint for how long to wait next.
std::atomic<bool> s_readerIdle{false};

// Does no range check: callers first make sure index < SlotCount, so the offset stays inside the
// mapping.
size_t slotOffset(uint64_t index) { return static_cast<size_t>(index) * SlotSize; }

// Concatenates pid, thread id, milliseconds and a random 0..255 with no separator before the last
// part. The result holds only letters, digits and '_', so it always passes validName.
std::string generatedName() {
  static std::random_device device;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return "IPC_" + std::to_string(::getpid()) + "_" + std::to_string(::syscall(SYS_gettid)) + "_" +
         std::to_string(millis) + std::to_string(device() % 256);
}

} // namespace

SharedMemory::SharedMemory(const std::string& name, Role role, std::optional<uid_t> peerUser) {
  reset(name, role, peerUser);
}

// detach only catches CorruptedError, so any other exception is swallowed here to keep the
// destructor from throwing; unmap still runs and unguards the mapping.
SharedMemory::~SharedMemory() {
  try {
    detach();
  } catch (...) {
  }
  unmap();
}

std::string SharedMemory::objectName(const std::string& name) { return "/inkoraCapturo." + name; }

bool SharedMemory::validName(const std::string& name) {
  if (name.empty() || name.size() > 200)
    return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-'))
      return false;
  return name != "." && name != "..";
}

// State is cleared before the new region is tried, so a failed reset leaves isReady() false and
// name() empty. unmap must run before m_name is cleared, because the owner unlinks the object by
// that name.
void SharedMemory::reset(const std::string& requested, Role role, std::optional<uid_t> peerUser) {
  detach();
  unmap();
  m_name.clear();
  m_detaching = false;
  m_interrupted = false;
  m_owner = false;
  m_corrupted = false;
  m_emptyNotifications = 0;
  m_lockFailingSince = {};

  const std::string name = requested.empty() ? generatedName() : requested;
  if (!validName(name)) {
    LOG_ERROR("invalid region name " << name);
    return;
  }
  const std::string object = objectName(name);
  bool ready = false;
  switch (role) {
  case Role::Attach: ready = attach(object); break;
  case Role::Create: ready = create(object, peerUser); break;
  // Attach runs first. When it fails, whether because the object is missing or because it was
  // refused, create removes any object of that name and makes a fresh one.
  case Role::CreateOrAttach: ready = attach(object) || create(object, peerUser); break;
  }
  if (ready)
    m_name = name;
}

bool SharedMemory::create(const std::string& object, std::optional<uid_t> peerUser) {
  unique_fd fd;
  // At most two tries: an EEXIST on the first unlinks the object and retries once. Any other error
  // stops at once.
  for (int attempt = 0; attempt < 2 && !fd; ++attempt) {
    fd.reset(::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600), std::nothrow);
    if (!fd && errno == EEXIST) {
      // Never reuse a region someone else may have prepared: remove it.
      LOG_WARNING("removing existing shared memory " << object);
      ::shm_unlink(object.c_str());
    } else if (!fd) {
      break;
    }
  }
  if (!fd) {
    LOG_ERROR("Failed to CreateFileMapping. GLE=" << errno << " (" << std::strerror(errno) << ")");
    return false;
  }
  // The owner hands the object to the peer's user, with the group left unchanged. On any failure
  // the name is unlinked so no half-built object stays behind.
  if (::ftruncate(fd.get(), static_cast<off_t>(Size)) != 0 ||
      (peerUser && ::fchown(fd.get(), *peerUser, static_cast<gid_t>(-1)) != 0)) {
    LOG_ERROR("Failed to CreateFileMapping. GLE=" << errno << " (" << std::strerror(errno) << ")");
    ::shm_unlink(object.c_str());
    return false;
  }
  if (!map(fd.get())) {
    ::shm_unlink(object.c_str());
    return false;
  }
  // A fresh object is all zeros; link the slots into a ring.
  for (uint64_t i = 0; i < SlotCount; ++i)
    store<uint64_t>(m_view, slotOffset(i) + SlotNextOffset, i + 1 < SlotCount ? i + 1 : 0);
  m_owner = true;
  // The name stays until the owner detaches, so the peer can find it.
  return true;
}

bool SharedMemory::attach(const std::string& object) {
  const unique_fd fd(::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0), std::nothrow);
  if (!fd)
    return false;
  struct stat st {};
  // Accepts only a regular object of exactly Size bytes, owned by this effective user, with no
  // group or other permission bits. An owner that chowned the region to this user passes the
  // ownership check.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != Size ||
      st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    LOG_ERROR("SharedMemory::reset refusing region " << object << ": wrong size, owner or mode");
    return false;
  }
  if (!map(fd.get()))
    return false;

  bool canAttach = false;
  try {
    RegionLock lock(m_view);
    if (lock.lockFor(LockTimeout)) {
      const bool peerAttached = load<uint8_t>(m_view, PeerAttachedOffset) != 0;
      const auto peer = static_cast<pid_t>(load<uint32_t>(m_view, PeerProcessIdOffset));
      const bool closingSet = load<uint8_t>(m_view, ClosingOffset) != 0;
      // A registered peer that still runs keeps the region, even when it is
      // this very process.
      if (!closingSet && !(peerAttached && processRunning(peer))) {
        // The pid is recorded before the attached flag, so the flag never points at a stale
        // process id.
        store<uint32_t>(m_view, PeerProcessIdOffset, static_cast<uint32_t>(::getpid()));
        store<uint8_t>(m_view, PeerAttachedOffset, 1);
        canAttach = true;
      }
    }
  } catch (const CorruptedError&) {
  }
  // Validation runs after the claim, so a region whose indices or lock words are out of range is
  // unmapped even though this process was registered as its peer.
  if (!canAttach || !usable()) {
    LOG_ERROR("SharedMemory::reset cantBecomeReader");
    unmap();
    return false;
  }
  return true;
}

bool SharedMemory::map(int fd) {
  void* view = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    LOG_ERROR("MapViewOfFile failed. GLE=" << errno << " (" << std::strerror(errno) << ")");
    return false;
  }
  // The other side can shrink the object at any time: a region is used only
  // while a bus error in it cannot end this process.
  m_guardSlot = RegionFaultGuard::add(static_cast<uint8_t*>(view), Size);
  if (m_guardSlot < 0) {
    LOG_ERROR("MapViewOfFile failed: the region cannot be guarded against a peer that shrinks it");
    ::munmap(view, Size);
    return false;
  }
  // m_view is set only once the guard slot exists, so no read or write ever touches an unguarded
  // mapping.
  m_view = static_cast<uint8_t*>(view);
  return true;
}

void SharedMemory::unmap() {
  if (!m_view)
    return;
  // Unguard first: once unmapped, the addresses may be handed to another
  // mapping whose bus errors are not ours to absorb.
  RegionFaultGuard::remove(m_guardSlot);
  m_guardSlot = -1;
  ::munmap(m_view, Size);
  m_view = nullptr;
  if (m_owner && !m_name.empty())
    ::shm_unlink(objectName(m_name).c_str());
}

bool SharedMemory::closing() const { return load<uint8_t>(m_view, ClosingOffset) != 0; }

// exchange makes only the first reason reach the log. Returning false lets callers write `return
// corrupt(...)` in functions that report failure.
bool SharedMemory::corrupt(const std::string& reason) {
  if (!m_corrupted.exchange(true))
    LOG_ERROR("shared memory " << m_name << " is corrupted (" << reason << "); it is no longer used");
  return false;
}

bool SharedMemory::usable() {
  if (m_corrupted)
    return false;
  if (RegionFaultGuard::broken(m_guardSlot))
    return corrupt("the region was shrunk");
  // These checks come before any slotOffset is computed from the indices, which keeps every later
  // access inside the mapping.
  if (load<uint64_t>(m_view, ReadIndexOffset) >= SlotCount || load<uint64_t>(m_view, WriteIndexOffset) >= SlotCount)
    return corrupt("index outside the ring");
  if (load<uint32_t>(m_view, MutexOffset) > 1 || load<uint32_t>(m_view, ConditionEnterOffset) > 1 ||
      load<uint32_t>(m_view, ConditionCommandOffset) > CommandNotifyAll)
    return corrupt("lock word outside its range");
  // Only the owner sets closing, and only while detaching.
  if (m_owner && !m_detaching && closing())
    return corrupt("closing set by the peer");
  return true;
}

// m_lockFailingSince marks the first failure of an unbroken run, and any success clears it. For
// example, with failures at t=0 and t=1 s and a limit of 2 s, a failure at t=2 s marks the region
// corrupted.
bool SharedMemory::lock(RegionLock& regionLock) {
  if (regionLock.lockFor(LockTimeout)) {
    m_lockFailingSince = {};
    return true;
  }
  // The peer holds the lock for a few stores at a time; one that keeps it
  // has stopped the channel for good.
  const auto now = Clock::now();
  if (m_lockFailingSince == Clock::time_point{})
    m_lockFailingSince = now;
  else if (now - m_lockFailingSince >= UnboundedWaitLimit)
    corrupt("region lock not released by the peer");
  return false;
}

// The counter is reset by every chunk written or read. With the limit of 64, the 64th wake-up in a
// row that finds nothing changed marks the region corrupted.
bool SharedMemory::notifiedWithoutChange() {
  if (++m_emptyNotifications < EmptyNotificationLimit)
    return true;
  return corrupt("notified again and again without a change");
}

bool SharedMemory::closedByOwner() {
  // On the owner side usable() still runs before the owner check, so a closing flag set by the
  // peer is caught here too.
  if (!m_view || !usable() || m_owner)
    return false;
  try {
    RegionLock regionLock(m_view);
    return lock(regionLock) && closing();
  } catch (const CorruptedError& e) {
    return corrupt(e.what());
  }
}

// Waking the command word makes a waiter asleep in waitUntil look at m_interrupted again instead
// of sleeping until its deadline.
void SharedMemory::interrupt() {
  m_interrupted = true;
  if (m_view)
    wakeWord(m_view, ConditionCommandOffset);
}

void SharedMemory::detach() {
  if (!m_view)
    return;
  try {
    detachRegion();
  } catch (const CorruptedError& e) {
    corrupt(e.what());
  }
}

// Owner: set the one-way closing flag, wake the peer, then wait up to LockTimeout for it to clear
// its attached flag. Peer: once it sees closing, it clears its attached flag and notifies, which
// ends the owner's wait. A corrupted peer does not touch the region at all.
void SharedMemory::detachRegion() {
  if (m_owner) {
    // The flag is one-way: set it even when the peer keeps the lock, so the
    // peer sees the end on its next look.
    m_detaching = true;
    store<uint8_t>(m_view, ClosingOffset, 1);
  } else if (m_corrupted) {
    return;
  }
  RegionLock lock(m_view);
  // If the lock stays busy, detaching gives up silently; the owner's closing flag is already
  // stored.
  if (!lock.lockFor(LockTimeout))
    return;
  SpinCondition condition(m_view);
  if (m_owner) {
    if (load<uint8_t>(m_view, PeerAttachedOffset) != 0) {
      condition.notifyAll();
      const auto deadline = Clock::now() + LockTimeout;
      while (load<uint8_t>(m_view, PeerAttachedOffset) != 0)
        if (condition.waitUntil(lock, deadline))
          break;
    }
  } else if (closing()) {
    store<uint8_t>(m_view, PeerAttachedOffset, 0);
    condition.notifyAll();
  }
}

bool SharedMemory::write(const MessageChunk& chunk) { return write(chunk, true); }

bool SharedMemory::writeNoWait(const MessageChunk& chunk) { return write(chunk, false); }

bool SharedMemory::write(const MessageChunk& chunk, bool waitForRoom) {
  if (!m_view || !usable())
    return false;
  try {
    const bool written = writeChunk(chunk, waitForRoom);
    // A bus error absorbed on the way leaves a chunk in private zero pages.
    return RegionFaultGuard::broken(m_guardSlot) ? corrupt("the region was shrunk") : written;
  } catch (const CorruptedError& e) {
    return corrupt(e.what());
  }
}

bool SharedMemory::writeChunk(const MessageChunk& chunk, bool waitForRoom) {
  SpinCondition condition(m_view);
  auto slotFull = [&] {
    const uint64_t index = load<uint64_t>(m_view, WriteIndexOffset);
    return index >= SlotCount || load<uint64_t>(m_view, slotOffset(index) + SlotStateOffset) != 0;
  };
  auto mustWait = [&] { return !closing() && !m_detaching && !m_interrupted && slotFull(); };
  // This unlocked look only decides whether to wait; the state and index are checked again under
  // the lock below.
  if (!closing() && slotFull()) {
    if (!waitForRoom)
      return false;
    RegionLock regionLock(m_view);
    if (!lock(regionLock))
      return false;
    // One deadline covers the whole wait. Each wake-up that still has to wait counts as a
    // notification without a change.
    const auto deadline = Clock::now() + LockTimeout;
    while (mustWait()) {
      if (condition.waitUntil(regionLock, deadline, &m_interrupted))
        break;
      if (mustWait() && !notifiedWithoutChange())
        return false;
    }
  }
  // After the wait, closing means: the owner while detaching just fails, the owner otherwise finds
  // a flag the peer set, and the peer throws to report the end.
  if (closing()) {
    if (m_owner)
      return m_detaching ? false : corrupt("closing set by the peer");
    throw DestroySharedMemoryError();
  }
  RegionLock regionLock(m_view);
  if (!lock(regionLock))
    return false;
  const uint64_t index = load<uint64_t>(m_view, WriteIndexOffset);
  // The length is refused before any slot byte changes. The slot's link and state are also
  // validated before the copy.
  if (chunk.length > DataSize)
    return false;
  if (index >= SlotCount)
    return corrupt("index outside the ring");
  const size_t slot = slotOffset(index);
  const uint64_t next = load<uint64_t>(m_view, slot + SlotNextOffset);
  const uint64_t state = load<uint64_t>(m_view, slot + SlotStateOffset);
  if (next >= SlotCount || state > 1)
    return corrupt("slot link or state outside the layout");
  if (state != 0)
    return false;
  // State turns to 1 only after the last flag, length and data are in place. The write index then
  // follows the slot's own link rather than index + 1.
  store<uint64_t>(m_view, slot + SlotLastOffset, chunk.last);
  store<uint64_t>(m_view, slot + SlotLengthOffset, chunk.length);
  std::memcpy(m_view + slot + SlotDataOffset, chunk.data.data(), static_cast<size_t>(chunk.length));
  store<uint64_t>(m_view, slot + SlotStateOffset, 1);
  store<uint64_t>(m_view, WriteIndexOffset, next);
  m_emptyNotifications = 0;
  condition.notifyOne();
  return true;
}

bool SharedMemory::read(MessageChunk& chunk) {
  if (!m_view || !usable())
    return false;
  try {
    const bool taken = readChunk(chunk);
    // A bus error absorbed on the way reads zeros, not the peer's chunk.
    return RegionFaultGuard::broken(m_guardSlot) ? corrupt("the region was shrunk") : taken;
  } catch (const CorruptedError& e) {
    return corrupt(e.what());
  }
}

bool SharedMemory::readChunk(MessageChunk& chunk) {
  SpinCondition condition(m_view);
  auto slotEmpty = [&] {
    const uint64_t index = load<uint64_t>(m_view, ReadIndexOffset);
    return index >= SlotCount || load<uint64_t>(m_view, slotOffset(index) + SlotStateOffset) == 0;
  };
  auto mustWait = [&] { return !closing() && !m_detaching && !m_interrupted && slotEmpty(); };
  if (!closing() && slotEmpty()) {
    RegionLock regionLock(m_view);
    if (!lock(regionLock))
      return false;
    // After a wait that ended idle, this reader waits up to a second; otherwise LockTimeout. This
    // keeps an idle channel from spinning through 10 ms waits.
    const auto deadline = Clock::now() + (s_readerIdle ? 1000ms : LockTimeout);
    bool timedOut = false;
    while (mustWait()) {
      if ((timedOut = condition.waitUntil(regionLock, deadline, &m_interrupted)))
        break;
      if (mustWait() && !notifiedWithoutChange())
        return false;
    }
    // Idle is remembered only when the wait timed out with nothing arrived and no close in
    // progress; any wake by data sets it back to the short wait.
    s_readerIdle = timedOut && slotEmpty() && !closing() && !m_detaching;
  }
  if (closing()) {
    if (m_owner)
      return m_detaching ? false : corrupt("closing set by the peer");
    throw DestroySharedMemoryError();
  }
  RegionLock regionLock(m_view);
  if (!lock(regionLock))
    return false;
  const uint64_t index = load<uint64_t>(m_view, ReadIndexOffset);
  if (index >= SlotCount)
    return corrupt("index outside the ring");
  const size_t slot = slotOffset(index);
  const uint64_t state = load<uint64_t>(m_view, slot + SlotStateOffset);
  // An empty slot here, for example after an interrupt or a timeout, is a plain miss and not a
  // corruption.
  if (state == 0)
    return false;
  const uint64_t length = load<uint64_t>(m_view, slot + SlotLengthOffset);
  const uint64_t next = load<uint64_t>(m_view, slot + SlotNextOffset);
  // Checking the length against DataSize before the copy keeps the memcpy within the slot's data
  // area.
  if (state != 1 || length > DataSize || next >= SlotCount)
    return corrupt("slot link, state or length outside the layout");
  chunk.last = load<uint64_t>(m_view, slot + SlotLastOffset);
  chunk.length = length;
  std::memcpy(chunk.data.data(), m_view + slot + SlotDataOffset, static_cast<size_t>(length));
  // Clearing the state frees the slot for the writer before the read index moves on, and notifyOne
  // wakes a writer waiting for room.
  store<uint64_t>(m_view, slot + SlotStateOffset, 0);
  store<uint64_t>(m_view, ReadIndexOffset, next);
  m_emptyNotifications = 0;
  condition.notifyOne();
  return true;
}

} // namespace Inkora::capturo
