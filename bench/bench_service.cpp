// The bridge service against a bare POCO secure-WebSocket echo server in
// the same run:
//   RoundTrip   one small call from a WebSocket client through service,
//               channel and server and back (baseline: the echo server)
//   Calls16     16 clients calling at once; items/s are calls per second
//   IdleCpu     CPU used over 2 s with 16 open, idle WebSockets (the time
//               column is CPU time; "cpu_percent" is the share of one core)
#include "RatioReporter.hpp"

#include "CertificateCreator.hpp"
#include "service/ServiceProcess.hpp"
#include "service/WsClient.hpp"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>

#include <sys/resource.h>
#include <thread>

using namespace ServiceTest;

namespace {

// The call that every round trip sends, prefixed with "1" by roundTrip.
const std::string Call = R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":"QQ==","ticket":1})";

class EchoHandler : public Poco::Net::HTTPRequestHandler {
public:
  // Upgrades each request to a WebSocket and echoes frames until a close frame or a failed read; a
  // receive timeout after 20 s throws and ends the handler in the catch below.
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    try {
      Poco::Net::WebSocket socket(request, response);
      socket.setReceiveTimeout(Poco::Timespan(20, 0));
      Poco::Buffer<char> buffer(0);
      for (;;) {
        int flags = 0;
        buffer.resize(0, false);
        const int n = socket.receiveFrame(buffer, flags);
        // The low four bits of flags are the frame opcode.
        if (n <= 0 || (flags & 0x0F) == Poco::Net::WebSocket::FRAME_OP_CLOSE)
          break;
        // Like the service, the marker goes: the reply is the call itself.
        socket.sendFrame(buffer.begin() + 1, n - 1, Poco::Net::WebSocket::FRAME_TEXT);
      }
    } catch (const Poco::Exception&) {
    }
  }
};

class EchoFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
  // A fresh handler for every request; the HTTP server deletes it after handleRequest returns.
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new EchoHandler;
  }
};

/// The bare echo server, in this process, with the service's kind of
/// certificate and TLS context.
struct EchoServer {
  // Members are initialised in declaration order, so the certificate directory and port exist
  // before the body runs, and server is declared after pool because it runs on that pool.
  EchoServer() : directory(makeTempDirectory()), m_port(freePort()), pool(2, 64) {
    const std::string certificate = directory + "/cert.pem";
    Inkora::skrib_capturo::service::CertificateCreator::create(certificate);
    // Certificate and key come from the same generated file, and client certificates are not
    // verified.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::SERVER_USE, certificate, certificate,
                                                             "", Poco::Net::Context::VERIFY_NONE, 9, false,
                                                             "ALL:!ADH:!LOW:!EXP:!MD5:!aNULL:!eNULL:@STRENGTH");
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    // Listens only on loopback at the free port, with a backlog of 64.
    Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", m_port), 64, context);
    server = std::make_unique<Poco::Net::HTTPServer>(new EchoFactory, pool, socket, new Poco::Net::HTTPServerParams);
    server->start();
  }
  ~EchoServer() {
    // Stops the server and aborts open connections before joining the pool, so no handler thread
    // outlives the object.
    server->stopAll(true);
    pool.joinAll();
    std::system(("rm -rf '" + directory + "'").c_str());
  }
  uint16_t port() const { return m_port; }
  std::string directory;
  uint16_t m_port;
  Poco::ThreadPool pool;
  std::unique_ptr<Poco::Net::HTTPServer> server;
};

struct Service {
  Service() : process({true, INKORA_SERVER_PATH, {}}) {}
  uint16_t port() const { return process.port; }
  ServiceProcess process;
};

// An empty reply throws, which aborts the benchmark rather than timing a failed call.
void roundTrip(WsClient& client) {
  client.send("1" + Call);
  if (client.receive().empty())
    throw std::runtime_error("no reply");
}

template <class Target>
void RoundTrip(benchmark::State& state) {
  Target target;
  WsClient client(target.port());
  roundTrip(client); // the server process starts with the first call
  for (auto _ : state)
    roundTrip(client);
}

template <class Target>
void Calls16(benchmark::State& state) {
  Target target;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<WsClient>(target.port()));
    // One call per client before timing, so connection setup and server start-up are not counted.
    roundTrip(*clients.back());
  }
  // 16 clients × 50 calls give 800 items per iteration.
  constexpr int CallsPerClient = 50;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (auto& client : clients)
      threads.emplace_back([&client] {
        for (int i = 0; i < CallsPerClient; ++i)
          roundTrip(*client);
      });
    for (auto& thread : threads)
      thread.join();
  }
  state.SetItemsProcessed(state.iterations() * 16 * CallsPerClient);
}

// pid 0 stands for this process, where the echo server runs; any other pid is read from /proc.
double cpuSecondsOf(pid_t pid) {
  if (pid == 0) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  // Fields 14 and 15 of /proc/PID/stat: user and system time in ticks.
  std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i)
    if (i >= 14)
      ticks += std::stod(field);
  // Ticks are converted to seconds with the clock tick rate; 250 ticks at 100 per second give 2.5
  // s.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The echo server runs inside the benchmark process, so its idle figure also covers the idle
// client threads.
pid_t pidOf(const EchoServer&) { return 0; }
pid_t pidOf(const Service& service) { return service.process.pid; }

template <class Target>
void IdleCpu(benchmark::State& state) {
  Target target;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<WsClient>(target.port()));
    roundTrip(*clients.back());
  }
  for (auto _ : state) {
    // For Service only the service process itself is measured, since fields 14 and 15 exclude its
    // children.
    const double before = cpuSecondsOf(pidOf(target));
    std::this_thread::sleep_for(2s);
    const double used = cpuSecondsOf(pidOf(target)) - before;
    // The floor keeps the manual time above zero so the speed ratio cannot divide by zero.
    state.SetIterationTime(std::max(used, 1e-6));
    // 0.04 s of CPU over 2 s reports 2 percent of one core.
    state.counters["cpu_percent"] = used / 2.0 * 100.0;
  }
}

void RoundTrip_baseline(benchmark::State& state) { RoundTrip<EchoServer>(state); }
void RoundTrip_service(benchmark::State& state) { RoundTrip<Service>(state); }
void Calls16_baseline(benchmark::State& state) { Calls16<EchoServer>(state); }
void Calls16_service(benchmark::State& state) { Calls16<Service>(state); }
void IdleCpu_baseline(benchmark::State& state) { IdleCpu<EchoServer>(state); }
void IdleCpu_service(benchmark::State& state) { IdleCpu<Service>(state); }

} // namespace

BENCHMARK(RoundTrip_baseline)->Name("RoundTrip/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTrip_service)->Name("RoundTrip/service")->Unit(benchmark::kMicrosecond);
// Real time is used because the calls run on worker threads and the main thread mostly waits in
// join.
BENCHMARK(Calls16_baseline)->Name("Calls16/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Calls16_service)->Name("Calls16/service")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IdleCpu_baseline)->Name("IdleCpu/baseline")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleCpu_service)->Name("IdleCpu/service")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // TLS is initialised before any benchmark creates a context and released only after all of them
  // have finished.
  Poco::Net::initializeSSL();
  const int result = InkoraBench::runWithRatios(argc, argv);
  Poco::Net::uninitializeSSL();
  return result;
}
