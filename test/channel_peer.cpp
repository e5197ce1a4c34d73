// The server side of the channel for tests, in its own process, optionally
// as another user (the test runs as root and plays the server's user):
//   channel_peer [--uid N] MODE BASE [ARGS]
//   echo BASE              answer every message with its own payload
//   hold BASE              attach and stay until killed
//   try-attach BASE        exit 0 when the channel could be loaded, 5 when refused
//   reattach BASE          load, then load again in this process: 0 when the second is refused
//   await-close BASE       say "attached", exit 0 once the owner's closing reaches the queue
//   signal BASE            set the running event, then stay a while
//   attack-event BASE      do everything the user can to the running event except setting it
//   exit BASE              end at once without signalling
//   scribble BASE HOW MS   break the regions for MS ms in one way (see scribble())
//   flood BASE             send 1 MiB messages until the owner ends the channel
//   stall BASE             attach both regions and never read
//   truncate BASE          shrink both regions to nothing
//   truncate-many BASE N   shrink the regions BASE0 .. BASE<N-1> to nothing
#include "ChannelErrors.hpp"
#include "IOMessageHeader.hpp"
#include "IOResource.hpp"
#include "SharedMemory.hpp"
#include "SharedRegion.hpp"
#include "WaitProcessEvent.hpp"

#include <Inkora/Linux/unique_fd.hpp>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace Inkora::capturo;
using Inkora::unique_fd;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool becomeUser(uid_t uid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(uid) != 0)
    return false;
  // Changing the user makes the process undumpable, which keeps the leak
  // checker of sanitized builds from inspecting it.
  ::prctl(PR_SET_DUMPABLE, 1);
  return ::geteuid() == uid;
}

int echo(const std::string& base) {
  IOResource channel;
  if (!channel.load(base))
    return 3;
  for (;;) {
    std::string message;
    try {
      channel.getQueue().wait_pop(message);
    } catch (const InvalidStateError&) {
      return 0; // the owner closed
    }
    IOMessageHeader header;
    const size_t payload = header.parse(message);
    channel.send(message.substr(payload), header.id, false);
  }
}

uint8_t* mapRegion(const std::string& name) {
  const unique_fd fd(shm_open(SharedMemory::objectName(name).c_str(), O_RDWR, 0), std::nothrow);
  if (!fd)
    return nullptr;
  void* view = mmap(nullptr, Region::Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  return view == MAP_FAILED ? nullptr : static_cast<uint8_t*>(view);
}

void put32(uint8_t* region, size_t offset, uint32_t value) { Region::store<uint32_t>(region, offset, value); }

void futexWake(uint8_t* region, size_t offset) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(region + offset), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Random values in every control word and in random slot headers of both
// regions.
void scribbleRandom(uint8_t* const regions[2], std::mt19937_64& rng) {
  for (int r = 0; r < 2; ++r) {
    for (size_t offset = Region::ReadIndexOffset; offset < Region::Size; offset += 4) {
      uint32_t value = static_cast<uint32_t>(rng());
      if (rng() % 4 == 0)
        value %= 3; // plausible small values reach deeper into the protocol
      std::memcpy(regions[r] + offset, &value, sizeof value);
    }
    for (int i = 0; i < 64; ++i) {
      const size_t slot = (rng() % Region::SlotCount) * Region::SlotSize;
      uint64_t value = rng();
      if (rng() % 2 == 0)
        value %= 2048;
      std::memcpy(regions[r] + slot + (rng() % 4) * 8, &value, sizeof value);
    }
  }
}

// Breaks the region the owner reads ("_ac") in one way, over and over for
// `milliseconds`:
//   closing    the closing flag only the owner may set
//   lockword   a region lock word that is neither free nor held
//   enterword  the same for the condition's enter lock
//   stuck      a notify-all nobody completes (command 2, many waiters)
//   notify     notify-one without ever filling a slot
//   holdlock   the region lock taken and never released
//   futexwake  wake-ups of every word without changing any (busy)
//   random     random values in both regions
int scribble(const std::string& base, const std::string& how, int milliseconds) {
  uint8_t* regions[2] = {mapRegion(base + "_ac"), mapRegion(base + "_ap")};
  if (!regions[0] || !regions[1])
    return 3;
  uint8_t* ac = regions[0];
  std::mt19937_64 rng(42);
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < end) {
    if (how == "closing")
      Region::store<uint8_t>(ac, Region::ClosingOffset, 1);
    else if (how == "lockword")
      put32(ac, Region::MutexOffset, 2);
    else if (how == "enterword")
      put32(ac, Region::ConditionEnterOffset, 7);
    else if (how == "stuck") {
      put32(ac, Region::ConditionWaitersOffset, 1000);
      put32(ac, Region::ConditionCommandOffset, Region::CommandNotifyAll);
      futexWake(ac, Region::ConditionCommandOffset);
    } else if (how == "notify") {
      put32(ac, Region::ConditionCommandOffset, Region::CommandNotifyOne);
      futexWake(ac, Region::ConditionCommandOffset);
    } else if (how == "holdlock")
      Region::compareExchange<uint32_t>(ac, Region::MutexOffset, 0, 1);
    else if (how == "futexwake") {
      for (int i = 0; i < 1000; ++i)
        for (size_t offset : {Region::MutexOffset, Region::ConditionEnterOffset, Region::ConditionCommandOffset})
          for (uint8_t* r : regions)
            futexWake(r, offset);
      continue;
    } else if (how == "random")
      scribbleRandom(regions, rng);
    else
      return 2;
    std::this_thread::sleep_for(100us);
  }
  return 0;
}

int truncateRegion(const std::string& name) {
  const unique_fd fd(shm_open(SharedMemory::objectName(name).c_str(), O_RDWR, 0), std::nothrow);
  if (!fd)
    return 3;
  return ftruncate(fd.get(), 0) == 0 ? 0 : 3;
}

int flood(const std::string& base) {
  IOResource channel;
  if (!channel.load(base))
    return 3;
  const std::string message(size_t{1} << 20, 'f');
  const auto end = Clock::now() + 100s; // sanitizers on a loaded machine are slow
  // Spread over many connections, so that no connection's share of this
  // side's send queue holds the flood back; and never far ahead of the
  // region, so that the owner's receive bound, not this side's send bound,
  // is what ends the channel, however fast either side runs.
  for (uint64_t connection = 1; Clock::now() < end; connection = connection % 64 + 1) {
    try {
      while (channel.pendingSendBytes() > (size_t{16} << 20) && Clock::now() < end)
        std::this_thread::sleep_for(1ms);
      channel.send(message, connection, false);
    } catch (const InvalidStateError&) {
      return 0; // the owner ended the channel
    } catch (const SendQueueFullError&) {
      std::this_thread::sleep_for(1ms);
    }
  }
  return 6;
}

int stall(const std::string& base) {
  SharedMemory ap(base + "_ap", SharedMemory::Role::Attach);
  SharedMemory ac(base + "_ac", SharedMemory::Role::Attach);
  if (!ap.isReady() || !ac.isReady())
    return 3;
  for (;;)
    pause();
}

// Everything the server's user can do to the running event short of setting
// it: the service must neither fault nor spin, and just not see it set.
int attackEvent(const std::string& base) {
  const std::string path = "/dev/shm" + WaitProcessEvent::eventName(base);
  if (truncate(path.c_str(), 0) == 0)
    return 7; // a named pipe has no size to change
  {
    const unique_fd writer(open(path.c_str(), O_WRONLY | O_NONBLOCK), std::nothrow);
    if (!writer)
      return 3;
    if (ftruncate(writer.get(), 0) == 0)
      return 7;
  }
  unique_fd(open(path.c_str(), O_RDWR | O_NONBLOCK), std::nothrow); // the user owns the pipe
  for (int i = 0; i < 1000; ++i) // writers that come and go without writing
    unique_fd(open(path.c_str(), O_WRONLY | O_NONBLOCK), std::nothrow);
  // Put something else under the name.
  unlink(path.c_str());
  unique_fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600), std::nothrow);
  std::this_thread::sleep_for(1s);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--uid") {
    if (!becomeUser(static_cast<uid_t>(std::stoul(argv[2]))))
      return 9;
    first = 3;
  }
  if (argc < first + 2)
    return 2;
  const std::string mode = argv[first], base = argv[first + 1];
  const char* extra = argc > first + 2 ? argv[first + 2] : nullptr;
  try {
    if (mode == "echo")
      return echo(base);
    if (mode == "hold") {
      IOResource channel;
      if (!channel.load(base))
        return 3;
      for (;;)
        pause();
    }
    if (mode == "try-attach") {
      IOResource channel;
      return channel.load(base) ? 0 : 5;
    }
    if (mode == "reattach") {
      IOResource channel, again;
      if (!channel.load(base))
        return 3;
      return again.load(base) ? 5 : 0;
    }
    if (mode == "await-close") {
      IOResource channel;
      if (!channel.load(base))
        return 3;
      channel.send("attached", 0, false); // the owner waits for this before closing
      std::string message;
      try {
        for (;;)
          channel.getQueue().wait_pop(message);
      } catch (const InvalidStateError&) {
        return 0;
      }
    }
    if (mode == "signal") {
      std::this_thread::sleep_for(50ms);
      if (!WaitProcessEvent::signalEvent(base))
        return 3;
      std::this_thread::sleep_for(2s);
      return 0;
    }
    if (mode == "attack-event")
      return attackEvent(base);
    if (mode == "exit")
      return 0;
    if (mode == "scribble" && argc > first + 3)
      return scribble(base, extra, std::atoi(argv[first + 3]));
    if (mode == "flood")
      return flood(base);
    if (mode == "stall")
      return stall(base);
    if (mode == "truncate")
      return truncateRegion(base + "_ap") | truncateRegion(base + "_ac");
    if (mode == "truncate-many" && extra) {
      int result = 0;
      for (int i = 0; i < std::atoi(extra); ++i)
        result |= truncateRegion(base + std::to_string(i));
      return result;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "channel_peer: %s\n", e.what());
    return 4;
  }
  return 2;
}
