// The shared-memory channel between two real processes (the peer is the
// channel_peer program, run as uid 65534 when the test runs as root, as the
// service runs the server as its user), plus the region layout and message
// parsing, and what a hostile peer can and cannot do to the owner.
#include "ChannelErrors.hpp"
#include "Consumer.hpp"
#include "IOMessageHeader.hpp"
#include "IOResource.hpp"
#include "Logging.hpp"
#include "MessageList.hpp"
#include "Producer.hpp"
#include "SharedMemory.hpp"
#include "SharedRegion.hpp"
#include "WaitProcessEvent.hpp"

#include <Inkora/Linux/unique_fd.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace Inkora::capturo;
using Inkora::unique_fd;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uid_t Nobody = 65534;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// The owner's share of a core while a peer is hostile. Sanitizers add work
// of their own (symbolising a suppressed report costs a few hundred ms once
// per process) and shadow memory: their builds only catch a spin, and the
// memory figures are checked in plain builds.
constexpr double BusyLimitPercent = Sanitized ? 50.0 : 5.0;
// A channel that stays open after wake-ups without change polls every 5 ms;
// under a sanitizer each poll costs several times more.
constexpr double IdleLimitPercent = Sanitized ? 5.0 : 1.0;

bool isRoot() { return ::geteuid() == 0; }

/// The user the peer runs as: another one when the test can switch users.
std::optional<uid_t> peerUser() { return isRoot() ? std::optional<uid_t>(Nobody) : std::nullopt; }

#define REQUIRE_ROOT()                                                                                              \
  if (!isRoot())                                                                                                    \
  GTEST_SKIP() << "needs root to play the server's user"

std::string uniqueBase() {
  static int counter = 0;
  return "test" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
}

struct Peer {
  pid_t pid = -1;
  Inkora::unique_fd pidfd;

  /// Runs channel_peer with `args`, as `user` when given.
  explicit Peer(const std::vector<std::string>& args, std::optional<uid_t> user = peerUser()) {
    std::vector<std::string> all = {CHANNEL_PEER_PATH};
    if (user) {
      all.push_back("--uid");
      all.push_back(std::to_string(*user));
    }
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, CHANNEL_PEER_PATH, nullptr, nullptr, argv.data(), environ) != 0)
      pid = -1;
    if (pid > 0)
      pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)), std::nothrow);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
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

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// CPU time of this process (the owner side) as a share of one core.
struct CpuMeter {
  double cpu = processCpuSeconds();
  Clock::time_point start = Clock::now();
  double corePercent() const {
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (processCpuSeconds() - cpu) / wall * 100.0;
  }
};

/// The process's peak resident memory so far, in KiB (the kernel updates
/// the figure lazily: compare it only across a phase that grows).
long peakRssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

/// Sends the owner side's errors and warnings to a file for the test to read.
struct LogCapture {
  std::string config = ::testing::TempDir() + "channel_" + std::to_string(::getpid()) + ".conf";
  std::string log = ::testing::TempDir() + "channel_" + std::to_string(::getpid()) + ".log";
  LogCapture() {
    std::ofstream(config) << "Logging=1\nService=" << log << "\n";
    Logging::applyConfiguration(config, "Service");
    Logging::levelMask = LogLevel_Error | LogLevel_Warning;
  }
  ~LogCapture() {
    Logging::levelMask = 0;
    std::remove(config.c_str());
    std::remove(log.c_str());
  }
  bool contains(const std::string& text) const {
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
  }
};

/// A second, well-behaved channel: what a hostile peer does to its own
/// channel must leave this one working.
struct EchoChannel {
  IOResource io;
  std::unique_ptr<Peer> peer;
  EchoChannel() {
    if (io.create("", peerUser()))
      peer = std::make_unique<Peer>(std::vector<std::string>{"echo", io.getName()});
  }
  bool roundTrip() {
    io.send("ping", 5);
    return take(io.getQueue()) == "5;ping";
  }
};

/// Takes messages until the channel ends; the error text, or nothing when
/// it did not end by `deadline`. Sends one message every 100 ms meanwhile,
/// so both directions are in use.
std::optional<std::string> awaitEnd(IOResource& owner, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    try {
      owner.send("still there?", 1);
    } catch (const InvalidStateError&) {
    }
    try {
      std::string message;
      owner.getQueue().wait_until_pop(message, std::min(deadline, Clock::now() + 100ms));
    } catch (const InvalidStateError& e) {
      return std::string(e.what());
    }
  }
  return std::nullopt;
}

} // namespace

TEST(ChannelRegion, LayoutAndCreation) {
  const std::string name = uniqueBase();
  SharedMemory owner(name, SharedMemory::Role::Create);
  ASSERT_TRUE(owner.isReady());
  EXPECT_TRUE(owner.isOwner());
  const unique_fd fd(shm_open(SharedMemory::objectName(name).c_str(), O_RDONLY, 0), std::nothrow);
  ASSERT_TRUE(fd);
  struct stat st {};
  fstat(fd.get(), &st);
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
  SharedMemory again(name, SharedMemory::Role::Attach); // the registered peer lives: even itself is refused
  EXPECT_FALSE(again.isReady());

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
  {
    const unique_fd fd(shm_open(SharedMemory::objectName(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666), std::nothrow);
    ASSERT_TRUE(fd);
    ASSERT_EQ(ftruncate(fd.get(), 16), 0); // someone prepared a small object under the name
  }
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
  ASSERT_TRUE(owner.create("", peerUser()));
  const std::string base = owner.getName();
  ASSERT_FALSE(base.empty());
  Peer peer({"echo", base});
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
  ASSERT_TRUE(owner.create("", peerUser()));
  Peer peer({"echo", owner.getName()});
  constexpr int Messages = 5000; // several times the ring
  for (int i = 0; i < Messages; ++i)
    owner.send(std::to_string(i), static_cast<uint64_t>(i));
  for (int i = 0; i < Messages; ++i)
    ASSERT_EQ(take(owner.getQueue()), std::to_string(i) + ";" + std::to_string(i));
}

// Only one process is the peer while it runs, the registered one included.
TEST(ChannelProcesses, AttachRefusedWhileTheRegisteredPeerLives) {
  const std::string base = uniqueBase();
  SharedMemory ap(base + "_ap", SharedMemory::Role::Create, peerUser());
  SharedMemory ac(base + "_ac", SharedMemory::Role::Create, peerUser());
  Peer first({"hold", base});
  ASSERT_TRUE(waitForPeer(ap, first.pid));
  Peer second({"try-attach", base});
  EXPECT_EQ(second.wait(), 5);
  first.kill(); // reaped: no longer running
  Peer reattach({"reattach", base}); // attaches, then tries once more from the same process
  EXPECT_EQ(reattach.wait(), 0);
  Peer third({"try-attach", base});
  EXPECT_EQ(third.wait(), 0);
}

TEST(ChannelProcesses, OwnerClosingReachesThePeersReader) {
  IOResource owner;
  ASSERT_TRUE(owner.create("", peerUser()));
  Peer peer({"await-close", owner.getName()});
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

TEST(ChannelEvent, SignalledStaysSetOrProcessEnded) {
  {
    const std::string base = uniqueBase();
    WaitProcessEvent event(base, peerUser());
    Peer peer({"signal", base});
    const auto start = Clock::now();
    EXPECT_TRUE(event.wait(peer.pidfd.get()));
    EXPECT_LT(Clock::now() - start, 2s);
    const auto again = Clock::now();
    EXPECT_TRUE(event.wait(peer.pidfd.get())); // manual reset: still set
    EXPECT_LT(Clock::now() - again, 100ms);
    // The owner never maps the event, so its size cannot matter.
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    EXPECT_EQ(all.str().find(base), std::string::npos);
  }
  {
    const std::string base = uniqueBase();
    WaitProcessEvent event(base, peerUser());
    Peer peer({"exit", base});
    EXPECT_FALSE(event.wait(peer.pidfd.get()));
  }
  WaitProcessEvent none(uniqueBase());
  EXPECT_FALSE(none.wait(-1));
  EXPECT_FALSE(WaitProcessEvent::signalEvent(uniqueBase())); // nobody created it
}

// The server's user owns its event: it can neither fault nor busy the owner
// with it, and a third user cannot set it.
TEST(ChannelEvent, PeerCannotHarmTheOwnerAndOthersCannotSetIt) {
  REQUIRE_ROOT();
  {
    const std::string base = uniqueBase();
    WaitProcessEvent event(base, Nobody);
    CpuMeter cpu;
    Peer attacker({"attack-event", base});
    EXPECT_FALSE(event.wait(attacker.pidfd.get())); // it ends after a second without setting the event
    const double percent = cpu.corePercent();
    EXPECT_EQ(attacker.wait(), 0) << "7: the event's size could be changed";
    EXPECT_LT(percent, BusyLimitPercent);
    std::printf("[ numbers  ] owner CPU while the peer attacks its event: %.2f%% of a core\n", percent);
    ::unlink(("/dev/shm" + WaitProcessEvent::eventName(base)).c_str()); // what the attacker left there
  }
  const std::string base = uniqueBase();
  WaitProcessEvent event(base, Nobody);
  Peer stranger({"signal", base}, Nobody - 1);
  EXPECT_FALSE(event.wait(stranger.pidfd.get()));
  EXPECT_EQ(stranger.wait(), 3); // could not open it
}

// Each way a peer can break the region the owner reads. The owner must end
// only that channel with a logged InvalidStateError (or, for wake-ups that
// change nothing, keep it), stay below 5% of a core while the peer is at it,
// not spin afterwards and not grow.
struct HostileCase {
  const char* name;
  std::vector<std::string> how; // channel_peer arguments after the base name
  bool ends;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class ChannelHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ChannelHostile, OwnerLosesOnlyThatChannelWithoutSpinningOrGrowing) {
  REQUIRE_ROOT();
  const HostileCase& c = GetParam();
  LogCapture log;
  EchoChannel healthy;
  ASSERT_TRUE(healthy.roundTrip());
  IOResource owner;
  ASSERT_TRUE(owner.create("", Nobody));
  const long peakBefore = peakRssKiB();

  CpuMeter during;
  std::vector<std::string> args = {c.how[0], owner.getName()};
  args.insert(args.end(), c.how.begin() + 1, c.how.end());
  Peer hostile(args);
  const auto start = Clock::now();
  const auto error = awaitEnd(owner, start + (c.ends ? 8s : 1500ms));
  const auto endedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(hostile.wait(), 0); // the peer did all it wanted
  // At least a second, so that fixed costs of a quick end (starting the
  // peer, tearing the channel down) do not read as spinning.
  std::this_thread::sleep_until(start + 1s);
  const double duringPercent = during.corePercent();

  CpuMeter after;
  std::this_thread::sleep_for(1s);
  const double afterPercent = after.corePercent();
  const long grownKiB = std::max(0L, peakRssKiB() - peakBefore);

  if (c.ends) {
    ASSERT_TRUE(error.has_value()) << "the channel did not end";
    EXPECT_EQ(*error, "shared memory corrupted");
    EXPECT_TRUE(log.contains("ends: shared memory corrupted"));
    EXPECT_THROW(owner.send("x", 1), InvalidStateError);
  } else {
    EXPECT_FALSE(error.has_value()) << *error;
  }
  EXPECT_TRUE(healthy.roundTrip());
  EXPECT_LT(duringPercent, BusyLimitPercent);
  EXPECT_LT(afterPercent, IdleLimitPercent);
  if (!Sanitized) {
    EXPECT_LT(grownKiB, 16 * 1024);
  }
  std::printf("[ numbers  ] %s: channel %s after %lld ms; owner CPU %.2f%% of a core while the peer was at it, "
              "%.2f%% afterwards; peak memory +%ld KiB\n",
              c.name, error ? "ended" : "still open", static_cast<long long>(endedAfter.count()), duringPercent,
              afterPercent, grownKiB);
}

INSTANTIATE_TEST_SUITE_P(
    Peer, ChannelHostile,
    ::testing::Values(HostileCase{"ClosingSetByThePeer", {"scribble", "closing", "1500"}, true},
                      HostileCase{"LockWordNeitherFreeNorHeld", {"scribble", "lockword", "1500"}, true},
                      HostileCase{"EnterWordNeitherFreeNorHeld", {"scribble", "enterword", "1500"}, true},
                      HostileCase{"NotifyAllNobodyCompletes", {"scribble", "stuck", "1500"}, true},
                      HostileCase{"NotifyWithoutAChunk", {"scribble", "notify", "1500"}, true},
                      HostileCase{"RegionLockNeverReleased", {"scribble", "holdlock", "5000"}, true},
                      HostileCase{"RandomValuesEverywhere", {"scribble", "random", "1500"}, true},
                      HostileCase{"RegionsShrunk", {"truncate"}, true},
                      HostileCase{"WakeUpsWithoutChange", {"scribble", "futexwake", "1500"}, false}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// More than one block of the fault guard's table: every region stays guarded.
TEST(ChannelLimits, EveryRegionIsGuardedHoweverMany) {
  REQUIRE_ROOT();
  const std::string base = uniqueBase() + "r";
  constexpr int Regions = 80;
  std::vector<std::unique_ptr<SharedMemory>> regions;
  for (int i = 0; i < Regions; ++i) {
    regions.push_back(std::make_unique<SharedMemory>(base + std::to_string(i), SharedMemory::Role::Create, Nobody));
    ASSERT_TRUE(regions.back()->isReady()) << i;
  }
  Peer shrink({"truncate-many", base, std::to_string(Regions)});
  ASSERT_EQ(shrink.wait(), 0);
  MessageChunk chunk;
  for (int i = 0; i < Regions; ++i) {
    EXPECT_FALSE(regions[i]->write(chunkOf("x", true))) << i;
    EXPECT_FALSE(regions[i]->read(chunk)) << i;
    EXPECT_TRUE(regions[i]->corrupted()) << i;
  }
}

// A peer that sends faster than the owner reads: the owner's queue of
// received messages stops at its bound and the channel ends.
TEST(ChannelLimits, FloodingPeerIsCutOffAtTheReceiveBound) {
  REQUIRE_ROOT();
  LogCapture log;
  EchoChannel healthy;
  IOResource owner;
  ASSERT_TRUE(owner.create("", Nobody));
  const long peakBefore = peakRssKiB();
  Peer flood({"flood", owner.getName()});
  EXPECT_EQ(flood.wait(110s), 0); // its sending failed once the owner ended the channel
  const long grownKiB = peakRssKiB() - peakBefore;
  std::string message;
  try {
    owner.getQueue().try_pop(message);
    FAIL() << "the channel did not end";
  } catch (const InvalidStateError& e) {
    EXPECT_STREQ(e.what(), "channel message queue full");
  }
  EXPECT_TRUE(log.contains("bytes of messages wait to be read"));
  EXPECT_TRUE(healthy.roundTrip());
  constexpr long BoundKiB = static_cast<long>((MessageList::Limit + Consumer::MaxMessageSize) / 1024);
  if (!Sanitized) {
    EXPECT_LT(grownKiB, BoundKiB);
  }
  std::printf("[ numbers  ] flooding peer: owner peak memory +%ld KiB (bound %zu KiB queued + one message)\n",
              grownKiB, MessageList::Limit / 1024);
}

// A peer that stops reading: the owner's queue of chunks to send stops at
// its bound and the channel ends.
TEST(ChannelLimits, PeerThatStopsReadingIsCutOffAtTheSendBound) {
  REQUIRE_ROOT();
  LogCapture log;
  EchoChannel healthy;
  IOResource owner;
  ASSERT_TRUE(owner.create("", Nobody));
  Peer stall({"stall", owner.getName()});
  const long peakBefore = peakRssKiB();
  const std::string message(size_t{1} << 20, 's');
  size_t sent = 0;
  try {
    for (int i = 0; i < 1000; ++i) {
      owner.send(message, static_cast<uint64_t>(i % 4 + 1)); // four connections, each within its share
      sent += message.size();
    }
    FAIL() << "the channel did not end";
  } catch (const InvalidStateError& e) {
    EXPECT_STREQ(e.what(), "channel send queue full");
  }
  const long grownKiB = peakRssKiB() - peakBefore;
  EXPECT_LE(sent, Producer::MaxPendingBytes + Region::SlotCount * Region::DataSize);
  std::string received;
  EXPECT_THROW(owner.getQueue().try_pop(received), InvalidStateError); // the reader learns it too
  EXPECT_THROW(owner.send("x", 1), InvalidStateError);
  EXPECT_TRUE(log.contains("bytes wait to be sent"));
  EXPECT_TRUE(healthy.roundTrip());
  if (!Sanitized) {
    EXPECT_LT(grownKiB, static_cast<long>(Producer::MaxPendingBytes / 1024 + 32 * 1024));
  }
  std::printf("[ numbers  ] peer that stops reading: %zu MiB accepted, owner peak memory +%ld KiB (bound %zu KiB)\n",
              sent >> 20, grownKiB, Producer::MaxPendingBytes / 1024);
}

// One connection whose messages pile up (its page does not keep up) is
// refused beyond its share while the others' messages and the channel go on.
TEST(ChannelLimits, OneConnectionIsHeldToItsShareOfTheSendQueue) {
  REQUIRE_ROOT();
  IOResource owner;
  ASSERT_TRUE(owner.create("", Nobody));
  Peer stall({"stall", owner.getName()});
  const std::string message(size_t{1} << 20, 's');
  size_t sent = 0;
  try {
    for (int i = 0; i < 200; ++i) {
      owner.send(message, 7, false);
      sent += message.size();
    }
    FAIL() << "the connection was not held to its share";
  } catch (const SendQueueFullError& e) {
    EXPECT_EQ(e.connection(), 7u);
  }
  EXPECT_GE(sent, Producer::MaxPendingBytesPerConnection - message.size());
  EXPECT_LE(sent, Producer::MaxPendingBytesPerConnection + Region::SlotCount * Region::DataSize + message.size());
  // Other connections, and the refused one's expiry notice, still go.
  EXPECT_NO_THROW(owner.send(message, 8, false));
  EXPECT_NO_THROW(owner.send("", 7, true));
  std::string received;
  EXPECT_NO_THROW(owner.getQueue().try_pop(received)); // the channel did not end
}
