// The server side of the channel for tests, in its own process:
//   channel_peer echo BASE        answer every message with its own payload
//   channel_peer hold BASE        attach and stay until killed
//   channel_peer await-close BASE say "attached", exit 0 once the owner's closing reaches the queue
//   channel_peer signal BASE      set the running event, then stay a while
//   channel_peer exit BASE        end at once without signalling
//   channel_peer hostile BASE MS  scribble random values over both regions
//   channel_peer truncate BASE    shrink both regions to nothing
#include "ChannelErrors.hpp"
#include "IOMessageHeader.hpp"
#include "IOResource.hpp"
#include "SharedMemory.hpp"
#include "SharedRegion.hpp"
#include "WaitProcessEvent.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace Inkora::capturo;
using namespace std::chrono_literals;

namespace {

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
  const int fd = shm_open(SharedMemory::objectName(name).c_str(), O_RDWR, 0);
  if (fd < 0)
    return nullptr;
  void* view = mmap(nullptr, Region::Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return view == MAP_FAILED ? nullptr : static_cast<uint8_t*>(view);
}

int hostile(const std::string& base, int milliseconds) {
  uint8_t* regions[2] = {mapRegion(base + "_ap"), mapRegion(base + "_ac")};
  if (!regions[0] || !regions[1])
    return 3;
  std::mt19937_64 rng(42);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    for (uint8_t* r : regions) {
      // Every control word, then random slot headers.
      for (size_t offset = Region::ReadIndexOffset; offset < Region::Size; offset += 4) {
        uint32_t value = static_cast<uint32_t>(rng());
        if (rng() % 4 == 0)
          value %= 3; // plausible small values reach deeper into the protocol
        std::memcpy(r + offset, &value, sizeof value);
      }
      for (int i = 0; i < 64; ++i) {
        const size_t slot = (rng() % Region::SlotCount) * Region::SlotSize;
        uint64_t value = rng();
        if (rng() % 2 == 0)
          value %= 2048;
        std::memcpy(r + slot + (rng() % 4) * 8, &value, sizeof value);
      }
    }
    std::this_thread::sleep_for(100us);
  }
  return 0;
}

int truncateRegions(const std::string& base) {
  for (const char* suffix : {"_ap", "_ac"}) {
    const int fd = shm_open(SharedMemory::objectName(base + suffix).c_str(), O_RDWR, 0);
    if (fd < 0 || ftruncate(fd, 0) != 0)
      return 3;
    close(fd);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  const std::string mode = argv[1], base = argv[2];
  try {
    if (mode == "echo")
      return echo(base);
    if (mode == "hold") {
      IOResource channel;
      if (!channel.load(base))
        return 3;
      std::puts("attached");
      std::fflush(stdout);
      for (;;)
        pause();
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
    if (mode == "exit")
      return 0;
    if (mode == "hostile")
      return hostile(base, argc > 3 ? std::atoi(argv[3]) : 1000);
    if (mode == "truncate")
      return truncateRegions(base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "channel_peer: %s\n", e.what());
    return 4;
  }
  return 2;
}
