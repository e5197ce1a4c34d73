// The shared-memory channel between two real processes (the peer is the
// channel_peer program), plus the region layout and message parsing.
#include "ChannelErrors.hpp"
#include "IOMessageHeader.hpp"
#include "IOResource.hpp"
#include "Producer.hpp"
#include "Consumer.hpp"
#include "SharedMemory.hpp"
#include "SharedRegion.hpp"
#include "WaitProcessEvent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace Inkora::capturo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string uniqueBase() {
  static int counter = 0;
  return "test" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
}

struct Peer {
  pid_t pid = -1;
  int pidfd = -1;

  Peer(const std::string& mode, const std::string& base, const std::string& extra = "") {
    std::vector<std::string> args = {CHANNEL_PEER_PATH, mode, base};
    if (!extra.empty())
      args.push_back(extra);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, CHANNEL_PEER_PATH, nullptr, nullptr, argv.data(), environ) != 0)
      pid = -1;
    pidfd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  }
  ~Peer() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (pidfd >= 0)
      ::close(pidfd);
  }
  /// The exit code, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }
  void kill() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

bool waitForPeer(const SharedMemory& region, pid_t pid, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (Region::load<uint8_t>(region.view(), Region::PeerAttachedOffset) == 1 &&
        Region::load<uint32_t>(region.view(), Region::PeerProcessIdOffset) == static_cast<uint32_t>(pid))
      return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

MessageChunk chunkOf(const std::string& text, bool last) {
  MessageChunk chunk;
  chunk.last = last;
  chunk.length = text.size();
  std::memcpy(chunk.data.data(), text.data(), text.size());
  return chunk;
}

std::string take(MessageQueue& queue, std::chrono::milliseconds timeout = 5s) {
  std::string message;
  if (queue.wait_until_pop(message, Clock::now() + timeout) == std::cv_status::timeout)
    return "<timeout>";
  return message;
}

} // namespace

TEST(ChannelRegion, LayoutAndCreation) {
  const std::string name = uniqueBase();
  SharedMemory owner(name, SharedMemory::Role::Create);
  ASSERT_TRUE(owner.isReady());
  EXPECT_TRUE(owner.isOwner());
  const int fd = shm_open(SharedMemory::objectName(name).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  fstat(fd, &st);
  close(fd);
  EXPECT_EQ(st.st_size, 1081384);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const uint8_t* v = owner.view();
  for (uint64_t i : {0ull, 1ull, 1022ull, 1023ull})
    EXPECT_EQ(Region::load<uint64_t>(v, i * 1056), i == 1023 ? 0 : i + 1);
  for (size_t offset = 0x108000; offset < 0x108028; ++offset)
    ASSERT_EQ(v[offset], 0) << std::hex << offset;

  SharedMemory peer(name, SharedMemory::Role::Attach);
  ASSERT_TRUE(peer.isReady());
  EXPECT_FALSE(peer.isOwner());
  EXPECT_EQ(v[0x108021], 1);
  EXPECT_EQ(Region::load<uint32_t>(v, 0x108024), static_cast<uint32_t>(getpid()));

  ASSERT_TRUE(owner.write(chunkOf("hello", true)));
  EXPECT_EQ(Region::load<uint64_t>(v, 8), 1u);  // state
  EXPECT_EQ(Region::load<uint64_t>(v, 16), 1u); // last
  EXPECT_EQ(Region::load<uint64_t>(v, 24), 5u); // length
  EXPECT_EQ(std::memcmp(v + 32, "hello", 5), 0);
  EXPECT_EQ(Region::load<uint64_t>(v, 0x108008), 1u); // writeIndex
  MessageChunk got;
  ASSERT_TRUE(peer.read(got));
  EXPECT_EQ(got.length, 5u);
  EXPECT_EQ(Region::load<uint64_t>(v, 0x108000), 1u); // readIndex
  EXPECT_EQ(Region::load<uint64_t>(v, 8), 0u);
}

TEST(ChannelRegion, FullRingWaitsAndResumes) {
  const std::string name = uniqueBase();
  SharedMemory owner(name, SharedMemory::Role::Create);
  SharedMemory peer(name, SharedMemory::Role::Attach);
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(owner.write(chunkOf(std::to_string(i), false))) << i;
  const auto start = Clock::now();
  EXPECT_FALSE(owner.write(chunkOf("overflow", true)));
  EXPECT_GE(Clock::now() - start, 9ms);
  MessageChunk got;
  ASSERT_TRUE(peer.read(got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.data.data()), got.length), "0");
  EXPECT_TRUE(owner.write(chunkOf("overflow", true)));
  for (int i = 1; i < 1024; ++i) {
    ASSERT_TRUE(peer.read(got));
    ASSERT_EQ(std::string(reinterpret_cast<char*>(got.data.data()), got.length), std::to_string(i));
  }
  ASSERT_TRUE(peer.read(got));
  EXPECT_EQ(got.last, 1u);
  MessageChunk tooLong = chunkOf("x", true);
  tooLong.length = 1025;
  EXPECT_FALSE(owner.write(tooLong));
}

TEST(ChannelRegion, ProducerCutsMessagesIntoChunks) {
  const std::string name = uniqueBase();
  auto ownerRegion = std::make_unique<SharedMemory>(name, SharedMemory::Role::Create);
  SharedMemory peer(name, SharedMemory::Role::Attach);
  Producer producer(std::move(ownerRegion));
  producer.send("");                       // nothing at all
  producer.send(std::string(1024, 'a'));   // one chunk
  producer.send(std::string(1025, 'b'));   // 1024 + 1
  std::vector<std::pair<uint64_t, uint64_t>> chunks; // (length, last)
  MessageChunk chunk;
  const auto deadline = Clock::now() + 5s;
  while (chunks.size() < 3 && Clock::now() < deadline)
    if (peer.read(chunk))
      chunks.emplace_back(chunk.length, chunk.last);
  EXPECT_EQ(chunks, (std::vector<std::pair<uint64_t, uint64_t>>{{1024, 1}, {1024, 0}, {1, 1}}));
  EXPECT_FALSE(peer.read(chunk));
  EXPECT_THROW(Producer(nullptr), std::invalid_argument);
  EXPECT_THROW(Consumer(std::make_unique<SharedMemory>("a/b")), std::invalid_argument);
}

TEST(ChannelRegion, ExistingNamesAreNeverReusedAndBadNamesRefused) {
  const std::string name = uniqueBase();
  const int fd = shm_open(SharedMemory::objectName(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 16), 0); // someone prepared a small object under the name
  close(fd);
  SharedMemory wrongSize(name, SharedMemory::Role::Attach);
  EXPECT_FALSE(wrongSize.isReady());
  SharedMemory owner(name, SharedMemory::Role::Create);
  ASSERT_TRUE(owner.isReady());
  EXPECT_EQ(Region::load<uint64_t>(owner.view(), 0), 1u); // a fresh region, not the prepared one
  for (const char* bad : {"../etc", "a/b", "", "x y"})
    EXPECT_FALSE(SharedMemory::validName(bad)) << bad;
  SharedMemory badName("a/b", SharedMemory::Role::Create);
  EXPECT_FALSE(badName.isReady());
}

TEST(ChannelRegion, AttachRefusedAfterOwnerDetached) {
  const std::string name = uniqueBase();
  SharedMemory owner(name, SharedMemory::Role::Create);
  owner.detach();
  SharedMemory peer(name, SharedMemory::Role::Attach);
  EXPECT_FALSE(peer.isReady());
}

TEST(ChannelMessages, HeaderParsing) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t id;
    bool expired;
    size_t payload;
  };
  const Case cases[] = {
      {"expired42;", true, 42, true, std::string::npos},
      {"42;abc", true, 42, false, 3},
      {"7;", true, 7, false, 2},
      {"18446744073709551615;x", true, 18446744073709551615ull, false, 21},
      {"18446744073709551616;x", false, 0, false, 0},
      {"abc", false, 0, false, 0},
      {"x;y", false, 0, false, 0},
      {";y", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"expired;", false, 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IOMessageHeader header;
    if (c.ok) {
      EXPECT_EQ(header.parse(c.text), c.payload);
      EXPECT_EQ(header.id, c.id);
      EXPECT_EQ(header.expired, c.expired);
    } else {
      try {
        header.parse(c.text);
        FAIL() << "no exception";
      } catch (const IOMessageError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("invalid message format: ") + c.text);
      }
    }
  }
}

TEST(ChannelProcesses, MessagesOfEverySizeRoundTripInOrder) {
  IOResource owner;
  ASSERT_TRUE(owner.create(""));
  const std::string base = owner.getName();
  ASSERT_FALSE(base.empty());
  Peer peer("echo", base);
  std::mt19937 rng(9);
  std::vector<std::string> sent;
  for (size_t size : {size_t{1}, size_t{100}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{2048}, size_t{70000},
                      size_t{1} << 20}) {
    std::string payload(size, '\0');
    for (auto& c : payload)
      c = static_cast<char>(rng());
    sent.push_back(payload);
  }
  owner.send("", 1); // id and ';' only: the peer answers with an empty payload
  for (size_t i = 0; i < sent.size(); ++i)
    owner.send(sent[i], 100 + i);
  EXPECT_EQ(take(owner.getQueue()), "1;");
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string reply = take(owner.getQueue());
    IOMessageHeader header;
    const size_t offset = header.parse(reply);
    EXPECT_EQ(header.id, 100 + i);
    ASSERT_TRUE(reply.compare(offset, std::string::npos, sent[i]) == 0) << "message " << i;
  }
  owner.reset();
  EXPECT_EQ(peer.wait(), 0); // the peer saw the owner close
}

TEST(ChannelProcesses, ManySmallMessagesThroughAFullRing) {
  IOResource owner;
  ASSERT_TRUE(owner.create(""));
  Peer peer("echo", owner.getName());
  constexpr int Messages = 5000; // several times the ring
  for (int i = 0; i < Messages; ++i)
    owner.send(std::to_string(i), static_cast<uint64_t>(i));
  for (int i = 0; i < Messages; ++i)
    ASSERT_EQ(take(owner.getQueue()), std::to_string(i) + ";" + std::to_string(i));
}

TEST(ChannelProcesses, SecondPeerRefusedWhileTheFirstLives) {
  const std::string base = uniqueBase();
  SharedMemory owner(base + "_ap", SharedMemory::Role::Create);
  SharedMemory ownerAc(base + "_ac", SharedMemory::Role::Create);
  Peer first("hold", base);
  ASSERT_TRUE(waitForPeer(owner, first.pid));
  SharedMemory second(base + "_ap", SharedMemory::Role::Attach);
  EXPECT_FALSE(second.isReady());
  first.kill(); // reaped: no longer running
  SharedMemory third(base + "_ap", SharedMemory::Role::Attach);
  EXPECT_TRUE(third.isReady());
}

TEST(ChannelProcesses, OwnerClosingReachesThePeersReader) {
  IOResource owner;
  ASSERT_TRUE(owner.create(""));
  Peer peer("await-close", owner.getName());
  ASSERT_EQ(take(owner.getQueue()), "0;attached");
  owner.reset();
  EXPECT_EQ(peer.wait(), 0);
}

TEST(ChannelProcesses, PeerLoadFailsWithoutRegions) {
  IOResource peer;
  EXPECT_FALSE(peer.load(uniqueBase()));
  EXPECT_EQ(peer.getName(), "");
  EXPECT_THROW(peer.getQueue(), InvalidStateError);
  EXPECT_THROW(peer.send("x", 1, false), InvalidStateError);
}

TEST(ChannelProcesses, RunningEventSignalledOrProcessEnded) {
  {
    const std::string base = uniqueBase();
    WaitProcessEvent event(base);
    Peer peer("signal", base);
    const auto start = Clock::now();
    EXPECT_TRUE(event.wait(peer.pidfd));
    EXPECT_LT(Clock::now() - start, 2s);
  }
  {
    const std::string base = uniqueBase();
    WaitProcessEvent event(base);
    Peer peer("exit", base);
    EXPECT_FALSE(event.wait(peer.pidfd));
  }
  WaitProcessEvent none(uniqueBase());
  EXPECT_FALSE(none.wait(-1));
  EXPECT_FALSE(WaitProcessEvent::signalEvent(uniqueBase())); // nobody created it
}

TEST(ChannelHostile, RandomValuesInEveryFieldNeitherCrashNorHang) {
  IOResource owner;
  ASSERT_TRUE(owner.create(""));
  Peer hostile("hostile", owner.getName(), "1500");
  const auto start = Clock::now();
  int received = 0;
  while (Clock::now() - start < 2s) {
    try {
      owner.send(std::string(1500, 'x'), 1);
      std::string message;
      if (owner.getQueue().try_pop(message))
        ++received;
    } catch (const InvalidStateError&) {
      break; // the channel was closed as corrupted
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(hostile.wait(), 0);
  const auto resetStart = Clock::now();
  owner.reset(); // threads end in bounded time
  EXPECT_LT(Clock::now() - resetStart, 10s);
}

TEST(ChannelHostile, ShrunkRegionDoesNotCrashTheOwner) {
  IOResource owner;
  ASSERT_TRUE(owner.create(""));
  Peer truncate("truncate", owner.getName());
  EXPECT_EQ(truncate.wait(), 0);
  for (int i = 0; i < 50; ++i) {
    try {
      owner.send("after the region was shrunk", 1);
    } catch (const InvalidStateError&) {
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  std::string message;
  try {
    owner.getQueue().wait_until_pop(message, Clock::now() + 2s);
  } catch (const InvalidStateError&) {
  }
  owner.reset();
  SUCCEED();
}
