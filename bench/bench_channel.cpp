// The service/server channel against a Unix socket pair in the same run:
//   Throughput/<size>  messages of 100 B, 1 KiB and 64 KiB from one side to
//                      the other's queue
//   RoundTrip          a 100-byte message there and back
//   IdleCpu            CPU of a connected, idle channel over 2 s (time column
//                      is CPU time; speed > 1 means less CPU than the sockets)
#include "RatioReporter.hpp"

#include "IOMessageHeader.hpp"
#include "IOResource.hpp"

#include <Inkora/Linux/unique_fd.hpp>
#include <Inkora/concurrent_queue_with_exception.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Inkora::capturo;
using namespace std::chrono_literals;

namespace {

// Each timed iteration sends the whole batch before draining any of it, so the figure is pipelined
// throughput rather than per-message latency.
constexpr int Batch = 200;

/// Both ends of a channel in this process; the far end echoes when asked.
struct Channel {
  IOResource owner;
  IOResource peer;
  // The peer attaches by the name the owner gets from create, so the owner has to be created
  // first.
  Channel() {
    owner.create("");
    peer.load(owner.getName());
  }
};

/// Both ends of a socket pair, with a reader thread per end that
/// reassembles length-prefixed messages into a queue, like the channel.
struct Sockets {
  Inkora::unique_fd fds[2];
  MessageQueue queues[2];
  std::thread readers[2];
  // Only side 1's reader looks at this flag; set it before sending, or the first messages land in
  // queues[1] instead of coming back.
  std::atomic<bool> echo{false};

  // Both reader threads start here and block in read until data arrives or the destructor shuts
  // the sockets down.
  Sockets() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      throw std::runtime_error("socketpair failed");
    fds[0].reset(ends[0]);
    fds[1].reset(ends[1]);
    for (int side = 0; side < 2; ++side)
      readers[side] = std::thread([this, side] { readLoop(side); });
  }
  ~Sockets() {
    // Shutting down both ends makes the blocked reads return 0, so readAll fails and each readLoop
    // returns; joining without this would hang.
    shutdown(fds[0].get(), SHUT_RDWR);
    shutdown(fds[1].get(), SHUT_RDWR);
    readers[0].join();
    readers[1].join();
  }
  // Returns false on end of file or error, including when only part of a message has arrived.
  static bool readAll(int fd, void* data, size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
      const ssize_t r = read(fd, p, n);
      if (r <= 0)
        return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  // The frame is an 8-byte length in host byte order followed by the payload, so a 100-byte
  // message is written as 108 bytes; a failed write drops the rest of the frame silently.
  void send(int side, const std::string& message) {
    const uint64_t length = message.size();
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += message;
    size_t sent = 0;
    while (sent < frame.size()) {
      const ssize_t w = write(fds[side].get(), frame.data() + sent, frame.size() - sent);
      if (w <= 0)
        return;
      sent += static_cast<size_t>(w);
    }
  }
  // Runs until the socket closes; every message read by side 1 is either sent back over fd 1,
  // which side 0's reader then queues, or queued on side 1.
  void readLoop(int side) {
    for (;;) {
      uint64_t length = 0;
      if (!readAll(fds[side].get(), &length, sizeof length))
        return;
      std::string message(length, '\0');
      if (!readAll(fds[side].get(), message.data(), length))
        return;
      if (echo && side == 1)
        send(1, message);
      else
        queues[side].push_back(std::move(message));
    }
  }
};

void Throughput_baseline(benchmark::State& state) {
  Sockets sockets;
  const std::string message(static_cast<size_t>(state.range(0)), 'x');
  std::string got;
  for (auto _ : state) {
    for (int i = 0; i < Batch; ++i)
      sockets.send(0, message);
    for (int i = 0; i < Batch; ++i)
      sockets.queues[1].wait_pop(got);
  }
  // With an argument of 1024 this counts 200 × 1024 = 204,800 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * Batch * state.range(0));
}

void Throughput_channel(benchmark::State& state) {
  Channel channel;
  const std::string message(static_cast<size_t>(state.range(0)), 'x');
  std::string got;
  for (auto _ : state) {
    for (int i = 0; i < Batch; ++i)
      channel.owner.send(message, 1);
    for (int i = 0; i < Batch; ++i)
      channel.peer.getQueue().wait_pop(got);
  }
  state.SetBytesProcessed(state.iterations() * Batch * state.range(0));
}

void RoundTrip_baseline(benchmark::State& state) {
  Sockets sockets;
  sockets.echo = true;
  const std::string message(100, 'x');
  std::string got;
  for (auto _ : state) {
    sockets.send(0, message);
    sockets.queues[0].wait_pop(got);
  }
}

void RoundTrip_channel(benchmark::State& state) {
  Channel channel;
  std::atomic<bool> stop{false};
  // The 50 ms timeout lets the loop see stop without a message arriving; the reply carries only
  // the part after the header and reuses the request's id.
  std::thread echo([&] {
    std::string message;
    while (!stop) {
      if (channel.peer.getQueue().wait_until_pop(message, std::chrono::steady_clock::now() + 50ms) ==
          std::cv_status::no_timeout) {
        IOMessageHeader header;
        const size_t payload = header.parse(message);
        channel.peer.send(message.substr(payload), header.id, false);
      }
    }
  });
  const std::string message(100, 'x');
  std::string got;
  for (auto _ : state) {
    channel.owner.send(message, 7);
    channel.owner.getQueue().wait_pop(got);
  }
  // Join can wait up to one 50 ms timeout for the echo thread to notice stop.
  stop = true;
  echo.join();
}

// User plus system time of the whole process, so the reader threads and any channel threads are
// counted along with the main thread.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <class Connected>
void idle(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration builds a fresh connection, and its construction happens before the before
    // reading, so setup cost stays out of the figure.
    Connected connected;
    std::this_thread::sleep_for(1200ms); // past the first short waits
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(2s);
    const double used = processCpuSeconds() - before;
    // With manual time the time column is CPU seconds; the floor keeps it above zero so a fully
    // idle run cannot make the speed ratio divide by zero.
    state.SetIterationTime(std::max(used, 1e-6));
    // 0.02 s of CPU over the 2 s window reports 1 percent of one core.
    state.counters["core_percent"] = used / 2.0 * 100.0;
  }
}

void IdleCpu_baseline(benchmark::State& state) { idle<Sockets>(state); }
void IdleCpu_channel(benchmark::State& state) { idle<Channel>(state); }

} // namespace

// Each Arg becomes a name suffix such as "/1024", so every channel size is compared with the
// baseline of the same size.
BENCHMARK(Throughput_baseline)->Name("Throughput/baseline")->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(Throughput_channel)->Name("Throughput/channel")->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(RoundTrip_baseline)->Name("RoundTrip/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTrip_channel)->Name("RoundTrip/channel")->Unit(benchmark::kMicrosecond);
// One iteration is one 2-second sample, and the reported time comes only from SetIterationTime.
BENCHMARK(IdleCpu_baseline)->Name("IdleCpu/baseline")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleCpu_channel)->Name("IdleCpu/channel")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return InkoraBench::runWithRatios(argc, argv); }
