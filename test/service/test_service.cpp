// The real inkoraSkrib_Service in its own process, reached by real HTTPS and
// WebSocket clients, with the real server (or a stand-in that can play a
// hostile server) behind it.
#include "SslEnvironment.hpp"
#include "ServiceProcess.hpp"
#include "WsClient.hpp"

#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace ServiceTest;

namespace {

constexpr uid_t Nobody = 65534;

// Builds a DataStore Constructor call as JSON text. b64Data is spliced in without escaping, so
// callers pass only plain characters, such as the runs of 'A' in the large-message tests. Callers
// put the "1" marker in front, and the ticket lets answers() pair a reply with its call.
std::string call(int ticket, const std::string& b64Data = "QQ==") {
  return R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":")" + b64Data +
         R"(","ticket":)" + std::to_string(ticket) + "}";
}

// Matches by substring search rather than by parsing: the reply must contain a true success flag
// and the same ticket number as the call.
bool answers(const std::string& reply, int ticket) {
  return reply.find("\"success\":true") != std::string::npos &&
         reply.find("\"ticket\":" + std::to_string(ticket)) != std::string::npos;
}

// "uid=U pid=P base=B id=I" from the stand-in server.
std::map<std::string, std::string> fields(const std::string& text) {
  // Splits the text on whitespace and each piece at its first '='; pieces without '=' are skipped
  // and a repeated key keeps its last value. Example: "uid=0 pid=42 id=7" gives {uid: "0", pid:
  // "42", id: "7"}.
  std::map<std::string, std::string> result;
  std::istringstream in(text);
  std::string field;
  while (in >> field) {
    const size_t equals = field.find('=');
    if (equals != std::string::npos)
      result[field.substr(0, equals)] = field.substr(equals + 1);
  }
  return result;
}

// The process counts as gone once its /proc status reads empty or shows a zombie state. A killed
// child that is not yet reaped keeps its /proc entry, and the zombie check lets the waits below
// end anyway.
bool alive(pid_t pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  return !status.empty() && status.find("State:\tZ") == std::string::npos;
}

// Keeps the status as an int beside the full response, so table cases compare numbers and the CORS
// checks can still read headers.
struct HttpAnswer {
  int status;
  Poco::Net::HTTPResponse response;
};

// Opens a new HTTPS session for each request. A "Host" entry goes through setHost and every other
// name through set. The body is read to its end and thrown away, because only the status and
// headers are checked.
HttpAnswer request(uint16_t port, const std::string& method, const std::string& uri,
                   const std::map<std::string, std::string>& headers = {}) {
  Poco::Net::HTTPSClientSession session("127.0.0.1", port, clientContext());
  Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
  for (const auto& [name, value] : headers) {
    if (name == "Host")
      request.setHost(value);
    else
      request.set(name, value);
  }
  session.sendRequest(request);
  HttpAnswer answer{};
  std::istream& body = session.receiveResponse(answer.response);
  std::string ignored;
  Poco::StreamCopier::copyToString(body, ignored);
  answer.status = answer.response.getStatus();
  return answer;
}

// A handshake written by hand, to choose the letter case of "Upgrade".
std::string rawUpgrade(uint16_t port, const std::string& upgrade) {
  Poco::Net::SecureStreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port), clientContext());
  // Only the Upgrade value varies; the key and version are fixed, and the Host names the loopback
  // at the service's port so the host check passes.
  const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: " + upgrade +
                                "\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
  socket.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
  // Only the status line matters: at most 63 bytes are read, which is more than the 12 characters
  // of "HTTP/1.1 101" that the caller compares.
  char buffer[64] = {};
  socket.setReceiveTimeout(Poco::Timespan(5, 0));
  const int n = socket.receiveBytes(buffer, sizeof buffer - 1);
  // A receive of zero or fewer bytes yields an empty string, which then fails the caller's
  // comparison.
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

} // namespace

// One table drives method, query and Host checks. For example, "/?a" gets 400 because its query
// piece has no '=', and PUT gets 400. A Host of "rebound.example" gets 403 even at the right port,
// while "localhost" at that port is accepted.
TEST(ServiceHttp, RequestTableHostCheckAndUpgradeCase) {
  // Services built with true are the ones expected to refuse other users (see
  // ConsoleServiceRefusesOtherUsers). Those built with false serve each user with a server of
  // their own.
  ServiceProcess service({true, INKORA_SERVER_PATH, {}});
  const std::string host = "127.0.0.1:" + std::to_string(service.port);
  struct Case {
    std::string method, uri;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"OPTIONS", "/", {}, 204},
      {"GET", "/?page=x", {}, 204},
      {"GET", "/?a", {}, 400},
      {"PUT", "/", {}, 400},
      {"POST", "/?x=1", {}, 400},
      {"POST", "/form", {}, 204},
      {"GET", "/?page=x", {{"Host", "localhost:" + std::to_string(service.port)}}, 204},
      {"GET", "/?page=x", {{"Host", "rebound.example:" + std::to_string(service.port)}}, 403},
      {"OPTIONS", "/", {{"Host", "rebound.example"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.uri);
    EXPECT_EQ(request(service.port, c.method, c.uri, c.headers).status, c.status);
  }
  // With Sec-Fetch-Mode "cors" and an Origin, the service must echo that origin and a 600-second
  // Max-Age, as in the header table of the parsing tests.
  const auto cors = request(service.port, "GET", "/?page=x", {{"Origin", "https://page.example"}, {"Sec-Fetch-Mode", "cors"}});
  EXPECT_EQ(cors.response.get("Access-Control-Allow-Origin", ""), "https://page.example");
  EXPECT_EQ(cors.response.get("Access-Control-Max-Age", ""), "600");

  // Each spelling of the Upgrade value must get a 101 answer, so the check cannot depend on letter
  // case.
  for (const char* upgrade : {"websocket", "WebSocket", "WEBSOCKET"})
    EXPECT_EQ(rawUpgrade(service.port, upgrade).substr(0, 12), "HTTP/1.1 101") << upgrade;
}

TEST(ServiceHttp, AllowedOriginsRefuseOthersWithoutCorsHeaders) {
  // The allowed origins are given as one space-separated value.
  ServiceProcess service({true, INKORA_SERVER_PATH, {{"AllowedOrigins", "https://ok.example https://also.example"}}});
  // An unlisted origin gets 403 and no Allow-Origin header. A listed origin passes even without
  // Sec-Fetch-Mode. A request with no Origin at all is refused once a list is set.
  const auto bad = request(service.port, "GET", "/?page=x", {{"Origin", "https://bad.example"}, {"Sec-Fetch-Mode", "cors"}});
  EXPECT_EQ(bad.status, 403);
  EXPECT_FALSE(bad.response.has("Access-Control-Allow-Origin"));
  EXPECT_EQ(request(service.port, "GET", "/?page=x", {{"Origin", "https://also.example"}}).status, 204);
  EXPECT_EQ(request(service.port, "GET", "/?page=x").status, 403); // no origin at all

  // WebSocket handshakes go through the same origin check, so the refused client sees 403 and the
  // listed one opens.
  WsClient refused(service.port, "https://bad.example");
  EXPECT_FALSE(refused.open());
  EXPECT_EQ(refused.status, 403);
  WsClient admitted(service.port, "https://ok.example");
  ASSERT_TRUE(admitted.open());
  admitted.send("1" + call(5));
  EXPECT_TRUE(answers(admitted.receive(), 5));
}

TEST(ServiceWebSocket, MessagesThroughTheRealServer) {
  // The bound is 2 << 20 bytes (2 MiB), so the 1 MiB message below fits and the 3 << 20 (3 MiB)
  // one exceeds it.
  ServiceProcess service({true, INKORA_SERVER_PATH, {{"MaxMessageSize", std::to_string(2 << 20)}}});
  WsClient page(service.port);
  ASSERT_TRUE(page.open());

  page.send("1" + call(1));
  const std::string reply = page.receive();
  EXPECT_TRUE(answers(reply, 1)) << reply;
  EXPECT_NE(reply.find("\"scope\":\"Inkora.Skrib.DataStore\""), std::string::npos) << reply;

  // Unmarked messages are dropped: the next answer is for ticket 3.
  page.send("2" + call(2));
  page.send(call(2));
  page.send("1" + call(3));
  EXPECT_TRUE(answers(page.receive(), 3));

  // One message in three frames.
  const std::string message = "1" + call(4);
  // Splits the message at 10 and 30 bytes: a text frame without FIN, a continuation without FIN,
  // then a continuation with FIN. The "1" marker travels only in the first frame.
  page.send(message.substr(0, 10), Poco::Net::WebSocket::FRAME_OP_TEXT);
  page.send(message.substr(10, 20), Poco::Net::WebSocket::FRAME_OP_CONT);
  page.send(message.substr(30), Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CONT);
  EXPECT_TRUE(answers(page.receive(), 4));

  // 1 MiB in one frame.
  page.send("1" + call(6, std::string(1 << 20, 'A')));
  EXPECT_TRUE(answers(page.receive(), 6));

  // Above MaxMessageSize: that session ends, another one is unaffected.
  WsClient other(service.port);
  // The second page is opened before the oversized message, so the check covers a session that
  // already exists when another one is ended.
  ASSERT_TRUE(other.open());
  try {
    page.send("1" + call(7, std::string(3 << 20, 'A')));
  } catch (const Poco::Exception&) {
    // The service may close before the whole frame is written.
  }
  // The oversized session must end, and receive is expected to report it as "<closed>".
  EXPECT_EQ(page.receive(), "<closed>");
  other.send("1" + call(8));
  EXPECT_TRUE(answers(other.receive(), 8));
}

TEST(ServiceWebSocket, OneUsersWebSocketsShareOneServerWithConsecutiveIds) {
  ServiceProcess service({true, FAKE_SERVER_PATH, {}});
  WsClient first(service.port), second(service.port);
  ASSERT_TRUE(first.open());
  ASSERT_TRUE(second.open());
  first.send("1whoami");
  second.send("1whoami");
  const auto a = fields(first.receive()), b = fields(second.receive());
  EXPECT_EQ(a.at("pid"), b.at("pid"));
  // The second page opened after the first, and its id must be exactly one more: for example, ids
  // 7 and 8. The matching pids and the single listed server show that both pages share one
  // process.
  EXPECT_EQ(std::stoull(b.at("id")), std::stoull(a.at("id")) + 1);
  EXPECT_EQ(service.servers().size(), 1u);
}

TEST(ServiceWebSocket, ExpiryAndClosingTravelBothWays) {
  ServiceProcess service({true, FAKE_SERVER_PATH, {}});
  WsClient a(service.port), b(service.port), c(service.port);
  ASSERT_TRUE(a.open() && b.open() && c.open());
  a.send("1whoami");
  b.send("1whoami");
  c.send("1whoami");
  // c's whoami reply is read and discarded, so its next receive is the answer to the "expired?"
  // query.
  const std::string idA = fields(a.receive()).at("id"), idB = fields(b.receive()).at("id");
  fields(c.receive());

  // "expired<id>;" from the server closes exactly that WebSocket.
  a.send("1expire:" + idB);
  EXPECT_EQ(b.receive(), "<closed>");
  a.send("1ping");
  EXPECT_EQ(a.receive(), "ping");

  // A page that goes away is announced to the server at once.
  a.close();
  // The close reaches the server asynchronously, so each try sends a fresh query and reads its own
  // reply until one says "yes".
  EXPECT_TRUE(eventually([&] {
    c.send("1expired?" + idA);
    return c.receive() == "yes";
  }));
  EXPECT_NE(service.log().find("session expired, closing"), std::string::npos);
}

TEST(ServiceFaults, KilledServerIsRestartedWithAFreshChannel) {
  ServiceProcess service({true, INKORA_SERVER_PATH, {}});
  WsClient page(service.port);
  ASSERT_TRUE(page.open());
  page.send("1" + call(1));
  ASSERT_TRUE(answers(page.receive(), 1));
  auto servers = service.servers();
  ASSERT_EQ(servers.size(), 1u);
  const ProcessInfo old = servers[0];
  // The server is started with three arguments: the program, "--port" and a channel name. The
  // channel name is compared after the restart.
  ASSERT_EQ(old.arguments.size(), 3u);
  EXPECT_EQ(old.arguments[1], "--port");

  kill(old.pid, SIGKILL);
  // Waits for exactly one server with a new pid and a full three-argument command line. A child
  // listed between fork and exec would otherwise pass with the service's own command line.
  ASSERT_TRUE(eventually([&] {
    servers = service.servers();
    // A child caught before its exec still shows the service's command line.
    return servers.size() == 1 && servers[0].pid != old.pid && servers[0].arguments.size() == 3;
  }));
  EXPECT_NE(servers[0].arguments.at(2), old.arguments[2]); // a new channel name
  EXPECT_TRUE(eventually([&] { return service.log().find("server process died, restarting") != std::string::npos; }));
  // The WebSocket stayed open; a fresh session answers.
  page.send("1" + call(2));
  EXPECT_TRUE(answers(page.receive(), 2));
}

TEST(ServiceFaults, ClosingAWebSocketFreesItsTabletForTheNextPage) {
#if defined(__SANITIZE_THREAD__)
  // The emulated USB bus's tear-down is not ordered with umockdev's handler
  // thread, which ThreadSanitizer reports in the virtual tablet under load.
  GTEST_SKIP() << "the emulated USB bus is not checked under ThreadSanitizer here";
#endif
  // The console service's servers inherit the emulated USB bus.
  ServiceProcess service({true, INKORA_SERVER_PATH, {}, {INKORA_VIRTUAL_TABLET, "usb", "--"}});
  // Lists the USB devices and cuts out the text from just after '[' up to and including the next
  // "}]"'s brace; for "[{d}]" that is "{d}". It then creates a UsbInterface and takes its id from
  // after the six characters of "\"id\":\"" up to the next quote. Finally it connects with
  // exclusiveLock and returns that reply. Failures come back as text that lacks "\"value\":0".
  auto connectExclusively = [](WsClient& page, int ticket) {
    page.send(R"(1{"scope":"Inkora.Skrib.GetUsbDevices","function":"getUsbDevices","ticket":1})");
    const std::string devices = page.receive();
    const auto begin = devices.find("[{");
    const auto end = devices.find("}]");
    if (begin == std::string::npos || end == std::string::npos)
      return std::string("no device: " + devices);
    const std::string device = devices.substr(begin + 1, end - begin);
    page.send(R"(1{"scope":"Inkora.Skrib.UsbInterface","function":"Constructor","ticket":2})");
    const std::string created = page.receive();
    const auto id = created.find("\"id\":\"");
    if (id == std::string::npos)
      return "no instance: " + created;
    const std::string instance = created.substr(id + 6, created.find('"', id + 6) - id - 6);
    page.send(R"(1{"scope":"Inkora.Skrib.UsbInterface","function":"connect","id":")" + instance +
              R"(","exclusiveLock":true,"usbDevice":)" + device + R"(,"ticket":)" + std::to_string(ticket) + "}");
    return page.receive();
  };
  WsClient first(service.port);
  ASSERT_TRUE(first.open());
  // A successful connect answers with value 0; this page now holds the tablet exclusively.
  ASSERT_NE(connectExclusively(first, 3).find("\"value\":0"), std::string::npos);
  first.close();
  // The closed page's session, and its exclusive hold on the tablet, end
  // within about a second; the next page's connect then succeeds.
  const auto start = std::chrono::steady_clock::now();
  bool connected = false;
  // Each try opens a new page and asks again, with 200 ms between tries, for up to 3 s in all.
  while (!connected && std::chrono::steady_clock::now() - start < 3s) {
    WsClient next(service.port);
    ASSERT_TRUE(next.open());
    connected = connectExclusively(next, 4).find("\"value\":0") != std::string::npos;
    if (!connected)
      std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(connected);
}

TEST(ServiceFaults, RemovingTheRuntimeDirectoryEndsTheUsersServer) {
  ServiceProcess service({true, FAKE_SERVER_PATH, {}});
  const std::string runtimeDirectory = service.runtimeRoot + "/" + std::to_string(getuid());
  // The user's runtime directory, runtimeRoot/<uid>, is created with mode 0700 before the first
  // page, so the server started for that page can be tied to it.
  ASSERT_EQ(mkdir(runtimeDirectory.c_str(), 0700), 0);
  WsClient page(service.port);
  ASSERT_TRUE(page.open());
  page.send("1whoami");
  const pid_t server = static_cast<pid_t>(std::stol(fields(page.receive()).at("pid")));
  ASSERT_TRUE(alive(server));
  // Removing the directory must close the page and end that server; the page after that must get a
  // different pid.
  ASSERT_EQ(rmdir(runtimeDirectory.c_str()), 0);
  EXPECT_EQ(page.receive(), "<closed>");
  EXPECT_TRUE(eventually([&] { return !alive(server); }));
  // The user's next page gets a new server.
  WsClient next(service.port);
  ASSERT_TRUE(next.open());
  next.send("1whoami");
  EXPECT_NE(fields(next.receive()).at("pid"), std::to_string(server));
}

TEST(ServiceLifecycle, SigtermEndsTheConsoleServiceAndItsServers) {
  ServiceProcess service({true, FAKE_SERVER_PATH, {}});
  WsClient page(service.port);
  ASSERT_TRUE(page.open());
  page.send("1whoami");
  const pid_t server = static_cast<pid_t>(std::stol(fields(page.receive()).at("pid")));
  // terminate is expected to report exit status 0, and the server it started must die with the
  // service.
  EXPECT_EQ(service.terminate(), 0);
  EXPECT_TRUE(eventually([&] { return !alive(server); }));
}

TEST(ServiceLifecycle, MissingCertificateStopsWithOneClearLine) {
  const std::string directory = makeTempDirectory();
  const std::string config = directory + "/capturo.conf";
  // The config names a free port and a certificate path that does not exist.
  std::ofstream(config) << "ServicePort=" << freePort() << "\nCertificate=" << directory << "/none.pem\n";
  const std::string output = directory + "/out";
  // The config path is passed in the INKORA_CAPTURO_CONFIG environment variable, and stderr is
  // captured to a file. The run must exit with status 1 and name the missing path.
  const std::string command = "INKORA_CAPTURO_CONFIG=" + config + " " + INKORA_SERVICE_PATH + " --console 2>" + output;
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(readFile(output).find("cannot read the certificate " + directory + "/none.pem"), std::string::npos)
      << readFile(output);
  std::system(("rm -rf '" + directory + "'").c_str());
}

TEST(ServiceCertificate, KeyIsPrivateAndNamesTheLoopback) {
  const std::string directory = makeTempDirectory();
  // The certificate goes into a "sub" directory that does not exist yet, so creating the
  // certificate must also create that directory.
  const std::string path = directory + "/sub/cert.pem";
  ASSERT_EQ(std::system((std::string(INKORA_SERVICE_PATH) + " --create-certificate " + path + " >/dev/null").c_str()), 0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The file holding the key must be readable and writable by its owner only (mode 0600).
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string check = "openssl x509 -in " + path + " -noout -checkip 127.0.0.1 -checkhost localhost > " +
                            directory + "/x509.txt 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
  // Valid for at least two more years.
  EXPECT_EQ(std::system(("openssl x509 -in " + path + " -noout -checkend " + std::to_string(2 * 365 * 24 * 3600) +
                         " >/dev/null")
                            .c_str()),
            0);
  const std::string text = readFile(directory + "/x509.txt");
  EXPECT_NE(text.find("IP 127.0.0.1 does match"), std::string::npos) << text;
  EXPECT_NE(text.find("Hostname localhost does match"), std::string::npos) << text;
  std::system(("rm -rf '" + directory + "'").c_str());
}

// Users: the service as root serves each local user with a server running
// as that user.
TEST(ServiceUsers, AnotherUserGetsItsOwnServerAsThatUser) {
  ServiceProcess service({false, INKORA_SERVER_PATH, {}});
  WsClient rootPage(service.port);
  ASSERT_TRUE(rootPage.open());
  rootPage.send("1" + call(1));
  ASSERT_TRUE(answers(rootPage.receive(), 1));

  // The WS client runs as a separate process under the Nobody uid and is driven by text commands:
  // "open", "send ...", "recv" and "shm <name>".
  ClientProcess nobody(WS_CLIENT_PATH, {std::to_string(service.port), std::to_string(Nobody)});
  ASSERT_EQ(nobody.command("open"), "open");
  nobody.command("send 1" + call(2));
  const std::string reply = nobody.command("recv");
  EXPECT_TRUE(answers(reply, 2)) << reply;

  const auto servers = service.servers();
  ASSERT_EQ(servers.size(), 2u);
  const ProcessInfo* rootServer = nullptr;
  const ProcessInfo* nobodyServer = nullptr;
  for (const auto& server : servers)
    (server.uid == Nobody ? nobodyServer : rootServer) = &server;
  ASSERT_TRUE(rootServer && nobodyServer);
  EXPECT_EQ(rootServer->uid, 0u);
  for (const char* suffix : {"_ap", "_ac"}) {
    struct stat info {};
    // Each channel has two regions, with the suffixes "_ap" and "_ac", named after the channel
    // argument. Nobody's own regions must belong to Nobody with mode 0600.
    const std::string region = "/dev/shm/inkoraCapturo." + nobodyServer->arguments.at(2) + suffix;
    ASSERT_EQ(stat(region.c_str(), &info), 0) << region;
    EXPECT_EQ(info.st_uid, Nobody);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The other user cannot reach root's channel.
    EXPECT_EQ(nobody.command("shm inkoraCapturo." + rootServer->arguments.at(2) + suffix), "errno 13");
  }
}

TEST(ServiceUsers, AHostileServerReachesOnlyItsOwnUsersPages) {
  ServiceProcess service({false, FAKE_SERVER_PATH, {}});
  WsClient rootPage(service.port);
  ASSERT_TRUE(rootPage.open());
  rootPage.send("1whoami");
  const std::string rootId = fields(rootPage.receive()).at("id");

  ClientProcess nobody(WS_CLIENT_PATH, {std::to_string(service.port), std::to_string(Nobody)});
  ASSERT_EQ(nobody.command("open"), "open");
  nobody.command("send 1whoami");
  // The client prints "msg " (4 characters) in front of a received message, as "msg done" shows;
  // substr(4) strips it before parsing.
  const auto identity = fields(nobody.command("recv").substr(4));
  EXPECT_EQ(identity.at("uid"), std::to_string(Nobody));
  // Its server writes to and expires root's connection id.
  nobody.command("send 1to:" + rootId + ":forged");
  nobody.command("send 1expire:" + rootId);
  nobody.command("send 1done");
  EXPECT_EQ(nobody.command("recv"), "msg done");
  rootPage.setTimeout(1);
  // Root's page must receive nothing, neither the forged text nor a close, and its own echo must
  // still work.
  EXPECT_EQ(rootPage.receive(), "<timeout>");
  rootPage.send("1still here");
  EXPECT_EQ(rootPage.receive(), "still here");
}

TEST(ServiceUsers, ConsoleServiceRefusesOtherUsers) {
  ServiceProcess service({true, FAKE_SERVER_PATH, {}});
  ClientProcess nobody(WS_CLIENT_PATH, {std::to_string(service.port), std::to_string(Nobody)});
  // The console service must refuse the other user's handshake with 403, start no server for it,
  // and log the uid.
  EXPECT_EQ(nobody.command("open"), "refused 403");
  EXPECT_TRUE(service.servers().empty());
  EXPECT_NE(service.log().find("connection of uid 65534 refused"), std::string::npos);
}

namespace {

/// Runs a program to its end; its exit status, or -1.
int runProgram(const std::string& program, std::vector<std::string> arguments) {
  // The child runs execProgram, and the parent waits for it. -1 stands for a failed fork, a failed
  // wait, or an end that was not a normal exit, such as death by a signal.
  const pid_t pid = fork();
  if (pid == 0)
    execProgram(program, std::move(arguments));
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

std::string instanceId(const std::string& reply) {
  std::smatch match;
  // Returns the digits of the first "id":"<digits>" in the reply, or an empty string when there is
  // none.
  return std::regex_search(reply, match, std::regex("\"id\":\"([0-9]+)\"")) ? match[1].str() : "";
}

/// Sends DataStore calls until one is answered; the seconds it took, or -1.
double secondsUntilAnswered(WsClient& page, int firstTicket, std::chrono::steady_clock::time_point since) {
  // Each ticket waits up to 200 ms. Late answers to earlier tickets are read and skipped because
  // they do not match the current ticket, so at most 150 calls are tried. The time counts from
  // `since`, not from the first send.
  page.setTimeout(200ms);
  for (int ticket = firstTicket; ticket < firstTicket + 150; ++ticket) {
    page.send("1" + call(ticket));
    for (std::string reply = page.receive(); reply != "<timeout>" && reply != "<closed>"; reply = page.receive())
      if (answers(reply, ticket))
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }
  return -1;
}

} // namespace

TEST(ServiceFaults, ServerKilledDuringACallLeavesThePageToAFreshSession) {
  ServiceProcess service({true, INKORA_SERVER_PATH, {}});
  WsClient page(service.port);
  ASSERT_TRUE(page.open());
  // A serial port nobody answers: reading the status waits for its time-out.
  const Inkora::unique_fd port(posix_openpt(O_RDWR | O_NOCTTY), std::nothrow);
  ASSERT_TRUE(port);
  ASSERT_EQ(grantpt(port.get()), 0);
  ASSERT_EQ(unlockpt(port.get()), 0);
  const std::string portPath = ptsname(port.get());
  page.send(R"(1{"scope":"Inkora.Skrib.SerialInterface","function":"Constructor","ticket":1})");
  const std::string intf = instanceId(page.receive());
  ASSERT_FALSE(intf.empty());
  page.send(R"(1{"scope":"Inkora.Skrib.SerialInterface","function":"connect","id":")" + intf + R"(","fileName":")" +
            portPath + R"(","baudRate":128000,"useCrc":true,"ticket":2})");
  ASSERT_NE(page.receive().find("\"value\":0"), std::string::npos);
  page.send(R"(1{"scope":"Inkora.Skrib.Protocol","function":"Constructor","intf":{"scope":"Inkora.Skrib.SerialInterface","id":")" +
            intf + R"("},"ticket":3})");
  const std::string protocol = instanceId(page.receive());
  ASSERT_FALSE(protocol.empty());
  page.send(R"(1{"scope":"Inkora.Skrib.Protocol","function":"getStatus","id":")" + protocol + R"(","ticket":4})");
  // The pause leaves the getStatus call waiting inside the server when it is killed.
  std::this_thread::sleep_for(300ms);

  const auto servers = service.servers();
  ASSERT_EQ(servers.size(), 1u);
  kill(servers[0].pid, SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  // The WebSocket stays open and a fresh session answers the next call.
  const double seconds = secondsUntilAnswered(page, 5, killed);
  std::printf("the next call was answered %.3f s after the server died\n", seconds);
  EXPECT_GE(seconds, 0.0);
  EXPECT_LT(seconds, 10.0);
}

TEST(ServiceFaults, ARegionCorruptedByItsOwnUserRestartsOnlyThatServer) {
  ServiceProcess service({false, INKORA_SERVER_PATH, {}});
  WsClient rootPage(service.port);
  ASSERT_TRUE(rootPage.open());
  rootPage.send("1" + call(1));
  ASSERT_TRUE(answers(rootPage.receive(), 1));
  ClientProcess nobody(WS_CLIENT_PATH, {std::to_string(service.port), std::to_string(Nobody)});
  ASSERT_EQ(nobody.command("open"), "open");
  nobody.command("send 1" + call(2));
  ASSERT_TRUE(answers(nobody.command("recv"), 2));

  // With two servers, the one not run as Nobody ends up in `other`.
  ProcessInfo victim, other;
  for (const auto& server : service.servers())
    (server.uid == Nobody ? victim : other) = server;
  ASSERT_EQ(victim.uid, Nobody);
  ASSERT_EQ(victim.arguments.size(), 3u);
  // The user's own process breaks the channel's shared words.
  EXPECT_EQ(runProgram(CHANNEL_PEER_PATH, {"--uid", std::to_string(Nobody), "scribble", victim.arguments[2],
                                           "closing", "500"}),
            0);

  // The service ends that channel and starts the user a new server.
  std::vector<ProcessInfo> servers;
  ASSERT_TRUE(eventually([&] {
    servers = service.servers();
    for (const auto& s : servers)
      if (s.uid == Nobody && s.pid != victim.pid && s.arguments.size() == 3)
        return true;
    return false;
  }));
  // The old server must be either dead or no longer listed by the service.
  EXPECT_FALSE(alive(victim.pid) && std::any_of(servers.begin(), servers.end(),
                                                [&](const ProcessInfo& s) { return s.pid == victim.pid; }));
  // The other user's server and page carry on untouched.
  EXPECT_TRUE(std::any_of(servers.begin(), servers.end(), [&](const ProcessInfo& s) { return s.pid == other.pid; }));
  rootPage.send("1" + call(3));
  EXPECT_TRUE(answers(rootPage.receive(), 3));
  // The user's page gets its answers from the new server.
  bool answered = false;
  // Retries, because the first calls after the restart may still reach the session that is ending;
  // any ticket from 4 to 19 counts.
  for (int ticket = 4; ticket < 20 && !answered; ++ticket) {
    nobody.command("send 1" + call(ticket));
    answered = answers(nobody.command("recv"), ticket);
  }
  EXPECT_TRUE(answered);
}
