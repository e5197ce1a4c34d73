// The serial transport on a pseudo-terminal, each measurement against a
// plain baseline in the same run:
//   IdleCpu     CPU used by a connected, idle reader over 2 s, against a
//               reader that polls the modem lines and byte count in a loop
//               (the time column is CPU time; speed > 1 means less CPU)
//   GetRoundTrip  Protocol::getStatus against the virtual tablet, against a
//               raw echo of the same frame through a pty
//   PenLatency  a pen report written by the tablet until a consumer has it,
//               against reading the same bytes straight from the port
#include "QuietVirtualTablet.hpp"
#include "RatioReporter.hpp"
#include "support/RawPty.hpp"

#include <Inkora/Skrib/Linux/SerialInterface.hpp>
#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/SerialProtocol.hpp>
#include <Inkora/Skrib/Virtual/SerialTabletServer.hpp>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace Inkora::Skrib;
using namespace std::chrono_literals;

namespace {

// User plus system CPU of the whole process, every thread included.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using Pty = InkoraTest::RawPty;

// Each read waits at most 1000 ms through poll and gives false on timeout, error or end of file,
// so a lost reply fails the iteration instead of hanging it.
bool readExactly(int fd, uint8_t* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 1000) <= 0)
      return false;
    const ssize_t r = read(fd, data + got, n - got);
    if (r <= 0)
      return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// CPU is taken from before the thread starts until after join, so thread creation and whatever the
// reader sets up are inside the measurement.
void runIdle(benchmark::State& state, const std::function<void(std::atomic<bool>&)>& reader) {
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    const double before = processCpuSeconds();
    std::thread t([&] { reader(stop); });
    std::this_thread::sleep_for(2s);
    stop = true;
    t.join();
    const double used = processCpuSeconds() - before;
    state.SetIterationTime(used);
    state.counters["core_percent"] = used / 2.0 * 100.0;
  }
}

// A busy loop of two ioctls with no sleep, the cost of polling modem lines and byte count in a
// tight loop.
void IdleCpu_baseline(benchmark::State& state) {
  Pty pty;
  // Non-blocking so that opening the port cannot wait on modem lines.
  const Inkora::unique_fd fd(open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  runIdle(state, [&](std::atomic<bool>& stop) {
    while (!stop) {
      int lines = 0, available = 0;
      ioctl(fd.get(), TIOCMGET, &lines);
      ioctl(fd.get(), FIONREAD, &available);
      benchmark::DoNotOptimize(available);
    }
  });
}

// The interface is built and connected inside the measured thread and destroyed when the lambda
// returns, before join, so its setup and teardown count toward the CPU figure.
void IdleCpu_reader(benchmark::State& state) {
  Pty pty;
  runIdle(state, [&](std::atomic<bool>& stop) {
    SerialInterface serial;
    serial.connect(pty.path, 115200, true);
    while (!stop)
      std::this_thread::sleep_for(10ms);
  });
}

// The host end is put into raw mode with cfmakeraw so bytes pass through unchanged, with no echo
// or line buffering, and the frame comes back byte for byte.
void GetRoundTrip_baseline(benchmark::State& state) {
  Pty pty;
  const Inkora::unique_fd host(open(pty.path.c_str(), O_RDWR | O_NOCTTY));
  termios tio{};
  tcgetattr(host.get(), &tio);
  cfmakeraw(&tio);
  tcsetattr(host.get(), TCSANOW, &tio);
  std::atomic<bool> stop{false};
  // Copies back whatever the master side reads; the 50 ms poll lets the thread notice stop.
  std::thread echo([&] {
    uint8_t buffer[64];
    while (!stop) {
      pollfd pfd{pty.master.get(), POLLIN, 0};
      if (poll(&pfd, 1, 50) > 0) {
        const ssize_t n = read(pty.master.get(), buffer, sizeof buffer);
        if (n > 0)
          (void)!write(pty.master.get(), buffer, static_cast<size_t>(n));
      }
    }
  });
  const uint8_t request[2] = {0x80, 0x03};
  const auto frame = SerialProtocol::encodeReport(request, request + 2, true);
  // Sized to the frame, since the echo returns exactly the bytes written.
  std::vector<uint8_t> back(frame.size());
  for (auto _ : state) {
    (void)!write(host.get(), frame.data(), frame.size());
    if (!readExactly(host.get(), back.data(), back.size()))
      state.SkipWithError("echo lost");
  }
  stop = true;
  echo.join();
}

void GetRoundTrip_getStatus(benchmark::State& state) {
  // A virtual tablet on its own pseudo-terminal, with quiet options, for a real protocol exchange.
  Virtual::VirtualTablet tablet(Virtual::findTabletModel(0x00A1), InkoraTest::quietOptions());
  Virtual::SerialTabletServer server(tablet);
  SerialInterface serial;
  serial.connect(server.portPath(), 115200, true);
  Protocol protocol(serial);
  // Each call is a full request and reply through the serial interface and the virtual tablet.
  for (auto _ : state)
    benchmark::DoNotOptimize(protocol.getStatus());
}

// Built once at start-up from the shared pen report with CRC, so both latency benchmarks write
// identical bytes.
const std::vector<uint8_t> penFrame = SerialProtocol::encodeReport(
    InkoraBench::penReport.data(), InkoraBench::penReport.data() + InkoraBench::penReport.size(), true);

// Measures the raw path: written on the master side, read back from the slave side with no
// decoding.
void PenLatency_baseline(benchmark::State& state) {
  Pty pty;
  const Inkora::unique_fd host(open(pty.path.c_str(), O_RDWR | O_NOCTTY));
  std::vector<uint8_t> got(penFrame.size());
  for (auto _ : state) {
    (void)!write(pty.master.get(), penFrame.data(), penFrame.size());
    if (!readExactly(host.get(), got.data(), got.size()))
      state.SkipWithError("lost");
  }
}

void PenLatency_queue(benchmark::State& state) {
  Pty pty;
  SerialInterface serial;
  serial.connect(pty.path, 115200, true);
  // The queue is taken after connect and before the first write, then waited on with a one-second
  // deadline per report.
  auto queue = serial.interfaceQueue();
  Report report;
  for (auto _ : state) {
    (void)!write(pty.master.get(), penFrame.data(), penFrame.size());
    if (!queue.wait_until_getReport(report, std::chrono::steady_clock::now() + 1s))
      state.SkipWithError("lost");
  }
}

} // namespace

// Single 2-second samples with manual time, so the time column is CPU seconds.
BENCHMARK(IdleCpu_baseline)->Name("IdleCpu/baseline")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleCpu_reader)->Name("IdleCpu/reader")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GetRoundTrip_baseline)->Name("GetRoundTrip/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(GetRoundTrip_getStatus)->Name("GetRoundTrip/getStatus")->Unit(benchmark::kMicrosecond);
BENCHMARK(PenLatency_baseline)->Name("PenLatency/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(PenLatency_queue)->Name("PenLatency/queue")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return InkoraBench::runWithRatios(argc, argv); }
