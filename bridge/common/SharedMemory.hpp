#pragma once

#include "SharedRegion.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Inkora::capturo {

/// The in-process unit of transfer; mirrors bytes 16..1055 of a slot.
struct MessageChunk {
  uint64_t last = 0;
  uint64_t length = 0;
  std::array<uint8_t, 1024> data{};
};

/// One named shared-memory region of the channel: a ring of 1024 slots with
/// its lock and condition inside. The side that creates the region is its
/// owner; the other side attaches as the peer.
///
/// Regions are POSIX shared memory objects "/inkoraCapturo.<name>". An owner
/// creates its region exclusively (mode 0600, optionally handed to the
/// peer's user) and never reuses an existing name; a peer attaches only to a
/// region of its own user, of the exact size, that nobody else may open.
/// Every index, link, length and flag read from the region is checked, so a
/// peer cannot make this side touch memory outside it, wait forever or spin;
/// the region stays covered by RegionFaultGuard while it is mapped.
class SharedMemory {
public:
  enum class Role {
    CreateOrAttach, ///< attach when the region exists, else create it
    Create,         ///< create it; an existing object of that name is removed first
    Attach          ///< attach to an existing region only
  };

  explicit SharedMemory(const std::string& name, Role role = Role::CreateOrAttach,
                        std::optional<uid_t> peerUser = std::nullopt);
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  /// Detaches from the current region, then creates or attaches `name`. An
  /// empty name asks for a generated one.
  void reset(const std::string& name, Role role = Role::CreateOrAttach,
             std::optional<uid_t> peerUser = std::nullopt);

  bool isReady() const { return m_view != nullptr; }
  bool isOwner() const { return m_owner; }
  const std::string& name() const { return m_name; }

  /// Places a chunk in the ring; false when it could not (ring full for
  /// 10 ms, lock busy, region closed on the owner side). Throws
  /// DestroySharedMemoryError on the peer side once the owner has closed.
  bool write(const MessageChunk& chunk);

  /// Like write, but returns false at once when the next slot is full.
  bool writeNoWait(const MessageChunk& chunk);

  /// Takes a chunk; false when none came in time. Throws
  /// DestroySharedMemoryError on the peer side once the owner has closed.
  bool read(MessageChunk& chunk);

  void detach();

  /// Makes a read or write that waits in this process return soon (for
  /// stopping the thread that uses this object).
  void interrupt();

  /// True once the region was found holding values outside its layout or
  /// its protocol (a broken or hostile peer): it is not used any more. On
  /// the owner side this includes a `closing` flag the owner did not set,
  /// a lock word other than 0 or 1, the region lock kept by the peer for
  /// 2 s, repeated notifications without a change and a shrunk region.
  bool corrupted() const { return m_corrupted; }

  /// Peer side: true once the owner has closed the region. Owner side:
  /// false, after checking the region (see corrupted()).
  bool closedByOwner();

  /// The mapped region (tests only).
  uint8_t* view() const { return m_view; }

  /// The object name for a region name, as shm_open sees it.
  static std::string objectName(const std::string& name);
  /// True when `name` may name a region: 1..200 of [A-Za-z0-9_.-].
  static bool validName(const std::string& name);

private:
  bool create(const std::string& objectName, std::optional<uid_t> peerUser);
  bool attach(const std::string& objectName);
  bool map(int fd); // the caller keeps fd
  void unmap();
  bool usable(); // false when the region is broken or holds values outside its layout
  bool corrupt(const std::string& reason); // marks the region corrupted; returns false
  bool closing() const;
  bool lock(Region::RegionLock& lock); // 10 ms; marks the region corrupted when it fails for 2 s
  bool notifiedWithoutChange(); // counts such wake-ups; false once too many
  void detachRegion();
  bool write(const MessageChunk& chunk, bool waitForRoom);
  bool writeChunk(const MessageChunk& chunk, bool waitForRoom);
  bool readChunk(MessageChunk& chunk);

  /// Wake-ups by notification in a row that found nothing changed; a
  /// legitimate peer notifies only after it changed a slot.
  static constexpr int EmptyNotificationLimit = 64;

  uint8_t* m_view = nullptr;
  int m_guardSlot = -1;
  std::string m_name;
  std::atomic<bool> m_detaching{false};
  std::atomic<bool> m_interrupted{false};
  bool m_owner = false;
  std::atomic<bool> m_corrupted{false};
  int m_emptyNotifications = 0;
  Region::Clock::time_point m_lockFailingSince{};
};

} // namespace Inkora::capturo
