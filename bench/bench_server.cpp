// The bridge server against the bare channel it sits on, in one run:
//   RoundTrip/baseline   a 100-byte message echoed by a thread on the far
//                        end of a channel
//   RoundTrip/server     a DataStore "getData" of 100 bytes answered by the
//                        real inkoraSkrib_Server process
//   Calls1/..., Calls8/... one or eight sessions' calls in flight at once
//                        (eight echoes in flight for the baseline)
//   PenEvents/server     pen reports of a virtual serial tablet signing at
//                        20,000 reports a second, forwarded to the page as
//                        events (items = events); the baseline sends as many
//                        messages of the same size through the bare channel
#include "RatioReporter.hpp"

#include "server/PageClient.hpp"

#include "IOMessageHeader.hpp"
#include "IOResource.hpp"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

using namespace InkoraTest;
using namespace Inkora::capturo;

namespace {

const std::string Payload100(100, 'A');

/// A channel whose far end, a thread of this process, echoes every message.
struct EchoChannel {
  IOResource owner;
  std::unique_ptr<IOResource> peer = std::make_unique<IOResource>();
  std::thread echo;
  EchoChannel() {
    owner.create("");
    peer->load(owner.getName());
    echo = std::thread([this] {
      try {
        for (;;) {
          std::string message;
          peer->getQueue().wait_pop(message);
          IOMessageHeader header;
          const size_t offset = header.parse(message);
          peer->send(message.substr(offset), header.id, false);
        }
      } catch (...) {
        // the owner closed
      }
    });
  }
  ~EchoChannel() {
    owner.reset();
    echo.join();
  }
  void roundTrips(uint64_t sessions) {
    for (uint64_t id = 1; id <= sessions; ++id)
      owner.send(Payload100, id);
    for (uint64_t i = 0; i < sessions; ++i) {
      std::string reply;
      owner.getQueue().wait_pop(reply);
    }
  }
};

/// The server with one 100-byte DataStore per session.
struct Server {
  ServerProcess process;
  std::vector<std::string> calls;
  explicit Server(uint64_t sessions) {
    for (uint64_t id = 1; id <= sessions; ++id) {
      const auto reply = process.call(id, R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":")" +
                                              Payload100 + "\"}");
      calls.push_back(R"({"scope":"Inkora.Skrib.DataStore","function":"getData","ticket":1,"id":")" +
                      reply->getObject("data")->getValue<std::string>("id") + "\"}");
    }
  }
  void roundTrips() {
    for (size_t i = 0; i < calls.size(); ++i)
      process.send(i + 1, calls[i]);
    for (size_t i = 0; i < calls.size(); ++i)
      if (!process.receive())
        throw std::runtime_error("no reply");
  }
};

void RoundTrip_baseline(benchmark::State& state) {
  EchoChannel channel;
  for (auto _ : state)
    channel.roundTrips(1);
}

void RoundTrip_server(benchmark::State& state) {
  Server server(1);
  for (auto _ : state)
    server.roundTrips();
}

template <uint64_t Sessions> void Calls_baseline(benchmark::State& state) {
  EchoChannel channel;
  for (auto _ : state)
    channel.roundTrips(Sessions);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Sessions));
}

template <uint64_t Sessions> void Calls_server(benchmark::State& state) {
  Server server(Sessions);
  for (auto _ : state)
    server.roundTrips();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Sessions));
}

constexpr size_t SignatureSamples = 370; // the virtual tablet's built-in signature

void PenEvents_baseline(benchmark::State& state) {
  EchoChannel channel;
  const std::string event(110, 'E'); // about the size of one pen event
  for (auto _ : state) {
    for (size_t i = 0; i < SignatureSamples; ++i)
      channel.owner.send(event, 1);
    for (size_t i = 0; i < SignatureSamples; ++i) {
      std::string reply;
      channel.owner.getQueue().wait_pop(reply);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SignatureSamples));
}

void PenEvents_server(benchmark::State& state) {
  const std::string link = "/tmp/inkora-bench-serial-" + std::to_string(::getpid());
  ChildProcess tablet(INKORA_VIRTUAL_TABLET, {"serial", "--link", link, "--rate", "20000", "--no-auto-sign"});
  for (int i = 0; i < 200 && !std::filesystem::exists(link); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ServerProcess server;
  PageClient page(server, 1);
  const auto intf = page.call(R"({"scope":"Inkora.Skrib.SerialInterface","function":"Constructor"})")->getObject("data");
  const std::string id = intf->getValue<std::string>("id");
  page.call(R"({"scope":"Inkora.Skrib.SerialInterface","function":"connect","id":")" + id + R"(","fileName":")" + link +
            R"(","baudRate":128000,"useCrc":true})");
  page.call(R"({"scope":"Inkora.Skrib.ProtocolHelper.ReportHandler","function":"startReporting","interfaceQueueHolder":)" +
            toText(intf) + R"(,"tabletDecrypt":false,"streamId":1})");
  auto& events = page.events[1];
  for (auto _ : state) {
    const size_t before = events.size();
    ::kill(tablet.pid(), SIGUSR1);
    if (!page.pumpUntil([&] { return events.size() >= before + SignatureSamples; }, std::chrono::seconds(20))) {
      state.SkipWithError(("pen events missing: " + std::to_string(events.size() - before) + " of " + std::to_string(SignatureSamples)).c_str());
      break;
    }
    events.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SignatureSamples));
  ::unlink(link.c_str());
}

} // namespace

BENCHMARK(PenEvents_baseline)->Name("PenEvents/baseline")->UseRealTime()->Iterations(50);
BENCHMARK(PenEvents_server)->Name("PenEvents/server")->UseRealTime()->Iterations(50);
BENCHMARK(RoundTrip_baseline)->Name("RoundTrip/baseline")->UseRealTime();
BENCHMARK(RoundTrip_server)->Name("RoundTrip/server")->UseRealTime();
BENCHMARK(Calls_baseline<1>)->Name("Calls1/baseline")->UseRealTime();
BENCHMARK(Calls_server<1>)->Name("Calls1/server")->UseRealTime();
BENCHMARK(Calls_baseline<8>)->Name("Calls8/baseline")->UseRealTime();
BENCHMARK(Calls_server<8>)->Name("Calls8/server")->UseRealTime();

int main(int argc, char** argv) { return InkoraBench::runWithRatios(argc, argv); }
