// Hostile input through the real service and server: malformed calls, frame
// abuse and connections that never finish. Each gets a clear error or a
// closed connection, while another page keeps getting answers and both
// processes keep bounded threads and memory.
#include "SslEnvironment.hpp"
#include "ProcessStats.hpp"
#include "ServiceProcess.hpp"
#include "WsClient.hpp"

#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <regex>

using namespace ServiceTest;

namespace {

constexpr size_t MaxMessageSize = 1 << 20;

std::string errorOf(const std::string& reply) {
  static const std::regex error(R"re("error":"((?:[^"\\]|\\.)*)")re");
  std::smatch match;
  if (reply.find("\"success\":false") == std::string::npos || !std::regex_search(reply, match, error))
    return "";
  return match[1];
}

bool answered(const std::string& reply, int ticket) {
  return reply.find("\"success\":true") != std::string::npos &&
         reply.find("\"ticket\":" + std::to_string(ticket)) != std::string::npos;
}

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0})
      out += alphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= uint8_t(c);
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string bigEndian32(uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
  return bigEndian32(uint32_t(data.size())) + type + data + bigEndian32(crc32(type + data));
}

/// A PNG of a few dozen bytes whose header declares width x height pixels
/// of 8-bit RGB, with one tiny deflate stream that holds almost nothing.
std::string pngClaiming(uint32_t width, uint32_t height) {
  const std::string header = bigEndian32(width) + bigEndian32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9); // zlib of one zero byte
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat) +
         pngChunk("IEND", "");
}

std::string flatten(const std::string& b64Data, int ticket, const std::string& screen = R"("screenWidth":320,"screenHeight":200)") {
  return R"({"scope":"Inkora.Skrib.ProtocolHelper","function":"flattenColor24",)" + screen +
         R"(,"dataStore":false,"b64Data":")" + b64Data + R"(","ticket":)" + std::to_string(ticket) + "}";
}

std::string dataStoreNew(int ticket, const std::string& b64Data = "QQ==") {
  return R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":")" + b64Data + R"(","ticket":)" +
         std::to_string(ticket) + "}";
}

/// Service and server with one witness page that must keep being answered.
class Hostile : public ::testing::Test {
protected:
  Hostile() : service({true, INKORA_SERVER_PATH, {{"MaxMessageSize", std::to_string(MaxMessageSize)}}}) {}

  void SetUp() override {
    witness = std::make_unique<WsClient>(service.port);
    ASSERT_TRUE(witness->open());
    expectWitnessAnswered();
    const auto servers = service.servers();
    ASSERT_EQ(servers.size(), 1u);
    server = servers[0].pid;
    baseline = snapshot();
    std::cout << "baseline: service " << baseline.serviceThreads << " threads " << baseline.serviceKiB
              << " KiB, server " << baseline.serverThreads << " threads " << baseline.serverKiB << " KiB" << std::endl;
  }

  struct Snapshot {
    int serviceThreads, serverThreads;
    long serviceKiB, serverKiB;
  };
  Snapshot snapshot() const {
    return {threadCount(service.pid), threadCount(server), residentKiB(service.pid), residentKiB(server)};
  }

  void expectWitnessAnswered() {
    const int ticket = ++witnessTicket;
    witness->send("1" + dataStoreNew(ticket));
    const std::string reply = witness->receive();
    EXPECT_TRUE(answered(reply, ticket)) << reply;
  }

  /// Both processes alive, threads and memory within loose bounds of the
  /// baseline.
  void expectBounded(const char* when) {
    const Snapshot now = snapshot();
    std::cout << when << ": service " << now.serviceThreads << " threads " << now.serviceKiB << " KiB, server "
              << now.serverThreads << " threads " << now.serverKiB << " KiB" << std::endl;
    ASSERT_GT(now.serviceKiB, 0) << "service gone " << when;
    ASSERT_GT(now.serverKiB, 0) << "server gone " << when;
    EXPECT_LE(now.serviceThreads, baseline.serviceThreads + 70) << when; // the connection pool's bound
    EXPECT_LE(now.serverThreads, baseline.serverThreads + 20) << when;
    EXPECT_LT(now.serviceKiB, baseline.serviceKiB + 128 * 1024) << when;
    EXPECT_LT(now.serverKiB, baseline.serverKiB + 256 * 1024) << when;
  }

  ServiceProcess service;
  std::unique_ptr<WsClient> witness;
  int witnessTicket = 0;
  pid_t server = 0;
  Snapshot baseline{};
};

TEST_F(Hostile, MalformedCallsGetClearErrors) {
  const std::string usbInterface = R"({"scope":"Inkora.Skrib.UsbInterface","function":"Constructor","ticket":1})";
  WsClient page(service.port);
  ASSERT_TRUE(page.open());
  page.send("1" + usbInterface);
  const std::string created = page.receive();
  ASSERT_TRUE(answered(created, 1)) << created;
  const std::string id = std::regex_replace(created, std::regex(R"re(.*"id":"([0-9]+)".*)re"), "$1");
  const auto get = [&](const std::string& length) {
    return R"({"scope":"Inkora.Skrib.UsbInterface","function":"get_","id":")" + id + R"(","length":)" + length +
           R"(,"ticket":2})";
  };

  struct Case {
    const char* name;
    std::string call;
    std::string error; // a part of the error text
  } cases[] = {
      {"invalid UTF-8 in the scope", "{\"scope\":\"Inkora.\xff\xfe\xc0\xaf\",\"function\":\"Constructor\",\"ticket\":2}",
       ""},
      {"truncated UTF-8 sequence", "{\"scope\":\"Inkora.Skrib.DataStore\",\"function\":\"\xe2\x82\",\"ticket\":2}", ""},
      {"100000 nested arrays", std::string(100000, '['), ""},
      {"100000 nested objects", "{\"ticket\":2,\"a\":" + [] {
         std::string nested;
         for (int i = 0; i < 100000; ++i)
           nested += "{\"a\":";
         return nested;
       }(), ""},
      {"get_ length 2^40", get("1099511627776"), "Value too large"},
      {"get_ length 65536", get("65536"), "Value too large"},
      {"get_ length -1", get("-1"), "Value too small"},
      {"get_ length 1e400", get("1e400"), ""},
      {"get_ length as text", get("\"65535\""), ""},
      {"instance id 1e30", R"({"scope":"Inkora.Skrib.DataStore","function":"getData","id":1e30,"ticket":2})", ""},
      {"screen width 70000", flatten(base64(pngClaiming(8, 8)), 2, R"("screenWidth":70000,"screenHeight":1)"),
       "Value too large"},
      {"base64 that is not base64", flatten("!!!*not base64*", 2), "invalid base64 data"},
      {"base64 with a bad length", flatten("QUJDR", 2), "invalid base64 data"},
      {"PNG declaring 100000x100000", flatten(base64(pngClaiming(100000, 100000)), 2), "picture is too large"},
      {"PNG declaring 2^31-1 x 2^31-1", flatten(base64(pngClaiming(0x7FFFFFFF, 0x7FFFFFFF)), 2), ""},
      {"PNG declaring 4096x4096 with no pixels", flatten(base64(pngClaiming(4096, 4096)), 2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page.send("1" + c.call);
    const std::string reply = page.receive();
    const std::string error = errorOf(reply);
    std::cout << c.name << " -> " << (error.empty() ? reply.substr(0, 200) : error) << std::endl;
    EXPECT_FALSE(error.empty()) << reply.substr(0, 400);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    expectWitnessAnswered();
  }
  // The page that sent them is still served.
  page.send("1" + dataStoreNew(3));
  EXPECT_TRUE(answered(page.receive(), 3));
  expectBounded("after malformed calls");
}

// A frame header written by hand: FIN + opcode, masked, 64-bit length.
std::string frameHeader(uint8_t first, uint64_t length) {
  std::string header{char(first), char(0x80 | 127)};
  for (int shift = 56; shift >= 0; shift -= 8)
    header += char(length >> shift);
  return header + std::string(4, '\0'); // mask key 0: the payload goes as is
}

TEST_F(Hostile, FrameAbuseEndsOnlyThatWebSocket) {
  using Poco::Net::WebSocket;
  // Continuation frames of a forwarded message without end: closed at the
  // message bound.
  {
    WsClient page(service.port);
    ASSERT_TRUE(page.open());
    const std::string chunk(64 << 10, 'A');
    page.send("1" + chunk, WebSocket::FRAME_OP_TEXT);
    size_t sent = chunk.size();
    try {
      for (; sent < 64 * MaxMessageSize; sent += chunk.size())
        page.send(chunk, WebSocket::FRAME_OP_CONT);
    } catch (const Poco::Exception&) {
      // The service closed while frames were still going out.
    }
    std::cout << "endless continuation of a call: " << sent << " bytes sent before the close" << std::endl;
    EXPECT_LT(sent, 64 * MaxMessageSize);
    EXPECT_EQ(page.receive(), "<closed>");
  }
  expectWitnessAnswered();

  // An unmarked message is dropped as it comes: its frames cost no memory,
  // and the page's next marked message is answered.
  {
    WsClient page(service.port);
    ASSERT_TRUE(page.open());
    const std::string chunk(256 << 10, 'B');
    page.send("2" + chunk, WebSocket::FRAME_OP_TEXT);
    for (int i = 0; i < 128; ++i) // 32 MiB
      page.send(chunk, WebSocket::FRAME_OP_CONT);
    page.send("", WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CONT);
    page.send("1" + dataStoreNew(9));
    EXPECT_TRUE(answered(page.receive(), 9));
    expectBounded("after 32 MiB of unmarked continuation frames");
  }

  // Frame headers declaring 2^62 bytes, and a continuation of nothing:
  // the connection ends at the header.
  for (const uint8_t first : {uint8_t(0x81), uint8_t(0x01), uint8_t(0x80)}) {
    SCOPED_TRACE(int(first));
    Poco::Net::SecureStreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", service.port), clientContext());
    const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port) +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    socket.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    std::array<char, 4096> buffer{};
    int n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_GT(n, 12);
    ASSERT_EQ(std::string(buffer.data(), 12), "HTTP/1.1 101");
    const std::string header = frameHeader(first, uint64_t(1) << 62) + "1{";
    socket.sendBytes(header.data(), static_cast<int>(header.size()));
    // The service answers with a close frame or just ends the connection.
    std::string rest;
    try {
      while ((n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()))) > 0)
        rest.append(buffer.data(), static_cast<size_t>(n));
      SUCCEED();
    } catch (const Poco::TimeoutException&) {
      ADD_FAILURE() << "the connection was kept open";
    } catch (const Poco::Exception&) {
      // reset by the peer: closed too
    }
    expectWitnessAnswered();
  }
  expectBounded("after frame abuse");
}

TEST_F(Hostile, HalfOpenConnectionsLeaveOpenPagesServed) {
  // TLS finished, HTTP request never finished.
  std::vector<std::unique_ptr<Poco::Net::SecureStreamSocket>> halfHttp;
  for (int i = 0; i < 20; ++i) {
    halfHttp.push_back(std::make_unique<Poco::Net::SecureStreamSocket>(
        Poco::Net::SocketAddress("127.0.0.1", service.port), clientContext()));
    const std::string partial = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: webs";
    halfHttp.back()->sendBytes(partial.data(), static_cast<int>(partial.size()));
  }
  // TCP connected, TLS never started (some send half a record).
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> halfTls;
  for (int i = 0; i < 200; ++i) {
    halfTls.push_back(std::make_unique<Poco::Net::StreamSocket>());
    try {
      halfTls.back()->connect(Poco::Net::SocketAddress("127.0.0.1", service.port), Poco::Timespan(2, 0));
      if (i % 2)
        halfTls.back()->sendBytes("\x16\x03\x01\x02\x00\x01", 6);
    } catch (const Poco::Exception&) {
      // a full backlog refuses: that is the service protecting itself
    }
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i)
    expectWitnessAnswered();
  const auto perCall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 20;
  std::cout << "open page while 220 half-open connections are held: " << perCall << " ms per call" << std::endl;
  // A new page gets in while they are still held (the service gives a
  // stalled handshake or request a few seconds; a page retries as a browser
  // does).
  const auto opening = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually(
      [&] {
        try {
          WsClient page(service.port);
          if (!page.open())
            return false;
          page.send("1" + dataStoreNew(5));
          return answered(page.receive(), 5);
        } catch (const Poco::Exception&) {
          return false; // refused while the queue is full
        }
      },
      std::chrono::seconds(30)));
  std::cout << "a new page answered after "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count()
            << " s while the half-open connections are held" << std::endl;
  expectBounded("with 220 half-open connections");

  halfTls.clear();
  halfHttp.clear();
  // Once they are gone the service takes new pages again.
  EXPECT_TRUE(eventually(
      [&] {
        WsClient page(service.port);
        if (!page.open())
          return false;
        page.send("1" + dataStoreNew(4));
        return answered(page.receive(), 4);
      },
      std::chrono::seconds(90)));
  expectBounded("after the half-open connections closed");
}

} // namespace
