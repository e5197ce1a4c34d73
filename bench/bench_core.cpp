// Report fan-out, input-report decoding, CRC and serial framing, each against
// a plain baseline in the same run.
#include "RatioReporter.hpp"

#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/ReportHandler.hpp>
#include <Inkora/Skrib/SerialProtocol.hpp>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

using namespace Inkora::Skrib;

namespace {

constexpr int BatchReports = 1000;

// A stub device whose I/O methods all do nothing; reports enter only through push, which hands
// them to the base class's queueReport.
class BenchInterface : public Interface {
public:
  void disconnect() override {}
  bool isConnected() const override { return true; }
  void get(uint8_t*, size_t) override {}
  void set(const uint8_t*, size_t) override {}
  bool supportsWrite() const override { return false; }
  void write(const uint8_t*, size_t) override {}
  uint16_t getProductId() const override { return 0; }
  void push(Report&& r) { queueReport(std::move(r)); }
};

const Report penReport = {1, 0xB5, 0x67, 0x01, 0x02, 0x03, 0x04};

// Baseline: what a hand-written queue costs for one consumer.
void FanOut_baseline(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Report> deque;
  Report out;
  for (auto _ : state) {
    for (int i = 0; i < BatchReports; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        deque.push_back(penReport);
      }
      cv.notify_all();
    }
    for (int i = 0; i < BatchReports; ++i) {
      std::lock_guard<std::mutex> lock(mutex);
      // front is always valid here, since exactly BatchReports items were pushed before this loop.
      out = std::move(deque.front());
      deque.pop_front();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * BatchReports);
}

// range(0) is the number of consumers, 1 or 4; every queue is taken before the first push.
void FanOut_queues(benchmark::State& state) {
  BenchInterface intf;
  std::vector<InterfaceQueue> queues;
  for (int q = 0; q < state.range(0); ++q)
    queues.push_back(intf.interfaceQueue());
  Report out;
  for (auto _ : state) {
    for (int i = 0; i < BatchReports; ++i)
      intf.push(Report(penReport));
    for (auto& queue : queues)
      while (queue.try_getReport(out))
        benchmark::DoNotOptimize(out);
  }
  // Items count per queue, so with Arg 4 one iteration counts 4000 items and items/s stays per
  // delivered report.
  state.SetItemsProcessed(state.iterations() * BatchReports * state.range(0));
}

// 1000 records of 7 bytes, 7000 bytes in all, each a byte 1 followed by six random bytes; the
// fixed seed gives every run the same input.
std::vector<uint8_t> penBuffer() {
  std::vector<uint8_t> buffer;
  std::mt19937 rng(3);
  for (int i = 0; i < BatchReports; ++i) {
    buffer.push_back(1);
    for (int b = 0; b < 6; ++b)
      buffer.push_back(static_cast<uint8_t>(rng()));
  }
  return buffer;
}

// The running sum gives the decoded values a use so the work cannot be dropped; the
// using-declaration keeps the base's other onReport overloads visible.
class SummingHandler : public ProtocolHelper::ReportHandler {
public:
  using ReportHandler::onReport;
  void onReport(Protocol::PenData& pen) override { sum += pen.x + pen.y + pen.pressure; }
  uint64_t sum = 0;
};

// A memcpy over the same 7000 bytes, the lower bound against which decoding speed is read.
void Decode_baseline(benchmark::State& state) {
  const auto buffer = penBuffer();
  std::vector<uint8_t> copy(buffer.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), buffer.data(), buffer.size());
    benchmark::DoNotOptimize(copy.data());
    // ClobberMemory forces the copy to be treated as written, so the memcpy is not removed.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

void Decode_handleReport(benchmark::State& state) {
  const auto buffer = penBuffer();
  SummingHandler handler;
  for (auto _ : state) {
    auto result = handler.handleReport(buffer.begin(), buffer.end(), false);
    benchmark::DoNotOptimize(result);
  }
  benchmark::DoNotOptimize(handler.sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

std::vector<uint8_t> randomBytes(size_t n) {
  std::vector<uint8_t> data(n);
  // A different fixed seed from penBuffer, so the serial benchmarks always work on the same 4096
  // bytes.
  std::mt19937 rng(5);
  for (auto& b : data)
    b = static_cast<uint8_t>(rng());
  return data;
}

constexpr size_t FrameBytes = 4096;

void Serial_baseline(benchmark::State& state) {
  const auto data = randomBytes(FrameBytes);
  std::vector<uint8_t> copy(data.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), data.data(), data.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Serial_crc16(benchmark::State& state) {
  const auto data = randomBytes(FrameBytes);
  for (auto _ : state)
    benchmark::DoNotOptimize(Inkora::crc16_ansi(data.data(), data.data() + data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Serial_encodeFrame(benchmark::State& state) {
  const auto data = randomBytes(FrameBytes);
  for (auto _ : state)
    benchmark::DoNotOptimize(SerialProtocol::encodeReport(data.data(), data.data() + data.size(), true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Serial_decodeFrame(benchmark::State& state) {
  const auto data = randomBytes(FrameBytes);
  // The frame is encoded once outside the timed loop, so only decoding and the CRC check are
  // measured.
  const auto frame = SerialProtocol::encodeReport(data.data(), data.data() + data.size(), true);
  std::vector<uint8_t> out;
  // Reserving before the loop lets clear() keep the capacity, so outputs up to data.size() + 2
  // bytes need no allocation inside the timed loop.
  out.reserve(data.size() + 2);
  for (auto _ : state) {
    out.clear();
    // Decoding starts two bytes into the encoded frame rather than at its start.
    SerialProtocol::decodeData(frame.begin() + 2, frame.end(), out);
    benchmark::DoNotOptimize(SerialProtocol::checkCrcAndRemove(out));
  }
  // Bytes are counted as the payload size, not the larger frame, so the rate compares directly
  // with Serial/baseline.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

} // namespace

BENCHMARK(FanOut_baseline)->Name("FanOut/baseline");
// Registered as FanOut/queues/1 and FanOut/queues/4; neither has a baseline of its own, so
// Finalize falls back to FanOut/baseline.
BENCHMARK(FanOut_queues)->Name("FanOut/queues")->Arg(1)->Arg(4);
BENCHMARK(Decode_baseline)->Name("Decode/baseline");
BENCHMARK(Decode_handleReport)->Name("Decode/handleReport");
BENCHMARK(Serial_baseline)->Name("Serial/baseline");
BENCHMARK(Serial_crc16)->Name("Serial/crc16");
BENCHMARK(Serial_encodeFrame)->Name("Serial/encodeFrame");
BENCHMARK(Serial_decodeFrame)->Name("Serial/decodeFrame");

int main(int argc, char** argv) { return InkoraBench::runWithRatios(argc, argv); }
