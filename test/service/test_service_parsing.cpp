// The service's handling of outside bytes, without sockets: plain requests,
// message assembly from frames, host and origin checks, CORS headers.
#include "FrameAssembler.hpp"
#include "RequestHandler.hpp"
#include "RequestParser.hpp"
#include "RequestPolicy.hpp"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Inkora::capturo;
using Poco::Net::HTTPRequest;

namespace {

// The content length is set only for a non-empty body, and the body is passed to
// RequestParser::parse as a stream.
ParsedRequest parse(const std::string& method, const std::string& uri, const std::string& contentType = "",
                    const std::string& body = "") {
  HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
  if (!contentType.empty())
    request.setContentType(contentType);
  if (!body.empty())
    request.setContentLength(static_cast<std::streamsize>(body.size()));
  std::istringstream stream(body);
  return RequestParser::parse(request, stream);
}

using Parameters = std::vector<std::pair<std::string, std::string>>;

} // namespace

// The path comes back without its leading slash, and parameter values come back percent-decoded.
// "/?x%3D1" shows that decoding happens before the split at '=', and "k=v=w" splits at the first
// '=' only. A POST with a query, a URI without a leading slash, and PUT or DELETE are all invalid.
TEST(RequestParser, PlainRequests) {
  struct Case {
    std::string method, uri;
    bool valid;
    std::string path;
    Parameters parameters;
  } cases[] = {
      {"GET", "/?page=x", true, "", {{"page", "x"}}},
      {"GET", "/inkora.js?page=a%20b&x=1", true, "inkora.js", {{"page", "a b"}, {"x", "1"}}},
      {"GET", "/path", true, "path", {}},
      {"GET", "/?a", false, "", {}},           // no "="
      {"GET", "/?a=", false, "", {}},          // shorter than 3
      {"GET", "/?a=1&&b=2", false, "", {}},    // an empty piece spoils all
      {"GET", "/?a=%zz", false, "", {}},       // bad escape
      {"GET", "/?x%3D1", true, "", {{"x", "1"}}}, // decoded before the split
      {"GET", "/?k=v=w", true, "", {{"k", "v=w"}}},
      {"GET", "nope", false, "", {}},
      {"POST", "/p", true, "p", {}},
      {"POST", "/p?x=1", false, "", {}},
      {"OPTIONS", "/", true, "", {}},
      {"PUT", "/", false, "", {}},
      {"DELETE", "/?page=x", false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.uri);
    const ParsedRequest result = parse(c.method, c.uri);
    EXPECT_EQ(result.valid, c.valid);
    EXPECT_EQ(result.path, c.path);
    EXPECT_EQ(result.parameters, c.parameters);
  }
}

TEST(RequestParser, PostBodies) {
  // Form-encoded bodies are split and decoded like a query. JSON bodies yield no parameters, and
  // multipart parts are named by their Content-Disposition name.
  EXPECT_EQ(parse("POST", "/f", "application/x-www-form-urlencoded", "a=1&b=two%21").parameters,
            (Parameters{{"a", "1"}, {"b", "two!"}}));
  EXPECT_EQ(parse("POST", "/f", "application/json", "{\"a\":1}").parameters, Parameters{});
  const std::string multipart = "--XX\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--XX--\r\n";
  EXPECT_EQ(parse("POST", "/f", "multipart/form-data; boundary=XX", multipart).parameters, (Parameters{{"n", "v"}}));
  // More fields than allowed: refused instead of growing without bound.
  std::string many;
  // i runs from 0 to MaxFormFields inclusive, so the body has MaxFormFields + 1 fields. The last
  // '&' is removed so that no empty piece makes the body invalid for another reason.
  for (int i = 0; i <= RequestParser::MaxFormFields; ++i)
    many += "f" + std::to_string(i) + "=1&";
  many.pop_back();
  EXPECT_FALSE(parse("POST", "/f", "application/x-www-form-urlencoded", many).valid);
}

TEST(RequestParser, SocketMessagesNameTheirPage) {
  // Without a page parameter the message names "inkora.js". Text that is not form-encoded is
  // invalid and yields no parameters.
  EXPECT_EQ(RequestParser::parseMessage("page=a.js&x=1").page, "a.js");
  EXPECT_EQ(RequestParser::parseMessage("x=1").page, "inkora.js");
  const ParsedRequest bad = RequestParser::parseMessage("{\"json\":1}");
  EXPECT_FALSE(bad.valid);
  EXPECT_TRUE(bad.parameters.empty());
}

namespace {

// The flag values follow the first byte of an RFC 6455 frame header: FIN is 0x80 and the low bits
// are the opcode. 0x8 is close, 0x9 ping and 0xA pong.
constexpr int Text = 0x1, Continuation = 0x0, Fin = 0x80;

FrameAssembler::Result add(FrameAssembler& assembler, const std::string& payload, int flags) {
  return assembler.addFrame(payload.data(), payload.size(), flags);
}

} // namespace

TEST(FrameAssembler, MarkedMessagesAreForwardedWithoutTheMarker) {
  FrameAssembler assembler(1024);
  // The leading '1' is removed from a forwarded message. "2" and unmarked messages give Continue,
  // which means dropped, and a bare "1" forwards an empty message.
  auto result = add(assembler, "1{\"a\":1}", Fin | Text);
  EXPECT_EQ(result.action, FrameAssembler::Action::Forward);
  EXPECT_EQ(result.message, "{\"a\":1}");
  EXPECT_EQ(add(assembler, "2{\"a\":1}", Fin | Text).action, FrameAssembler::Action::Continue);
  EXPECT_EQ(add(assembler, "{\"a\":1}", Fin | Text).action, FrameAssembler::Action::Continue);
  EXPECT_EQ(add(assembler, "1", Fin | Text).message, "");
}

TEST(FrameAssembler, ContinuationFramesAreJoinedAndOnlyTheFirstByteCounts) {
  FrameAssembler assembler(1024);
  EXPECT_EQ(add(assembler, "1ab", Text).action, FrameAssembler::Action::Continue);
  // A ping between the frames answers and does not disturb the message.
  const auto ping = add(assembler, "p", Fin | 0x9);
  EXPECT_EQ(ping.action, FrameAssembler::Action::Ping);
  EXPECT_EQ(ping.message, "p");
  EXPECT_EQ(add(assembler, "1cd", Continuation).action, FrameAssembler::Action::Continue);
  const auto done = add(assembler, "ef", Fin | Continuation);
  EXPECT_EQ(done.action, FrameAssembler::Action::Forward);
  // Only the first frame's first byte is a marker, so the '1' of "1cd" is kept: "ab" + "1cd" +
  // "ef" gives "ab1cdef".
  EXPECT_EQ(done.message, "ab1cdef");
  // An unmarked message is dropped whole and not kept meanwhile.
  add(assembler, "xy", Text);
  add(assembler, "1zz", Continuation);
  // Once the first frame is unmarked, later frames of that message are not buffered either, so
  // pendingSize stays 0 up to the final FIN.
  EXPECT_EQ(assembler.pendingSize(), 0u);
  EXPECT_EQ(add(assembler, "", Fin | Continuation).action, FrameAssembler::Action::Continue);
  EXPECT_EQ(add(assembler, "1next", Fin | Text).message, "next");
}

TEST(FrameAssembler, MessagesAboveTheBoundEndTheSession) {
  FrameAssembler assembler(8);
  // The bound counts bytes after the marker: "112345678" is 9 bytes, 8 after the marker, so it
  // just fits a bound of 8.
  EXPECT_EQ(add(assembler, "112345678", Fin | Text).action, FrameAssembler::Action::Forward); // 8 after the marker
  EXPECT_EQ(add(assembler, "11234", Text).action, FrameAssembler::Action::Continue);
  // 4 bytes after the marker plus 5 more makes 9, which is above 8. The result is TooLarge, and
  // the buffered bytes are released.
  EXPECT_EQ(add(assembler, "56789", Continuation).action, FrameAssembler::Action::TooLarge);
  EXPECT_EQ(assembler.pendingSize(), 0u);
}

TEST(FrameAssembler, ControlFramesAndTheEnd) {
  FrameAssembler assembler(64);
  struct Case {
    std::string payload;
    int flags;
    FrameAssembler::Action action;
  } cases[] = {
      {"", Fin | 0x8, FrameAssembler::Action::Close},
      {"\x03\xe8", Fin | 0x8, FrameAssembler::Action::Close}, // close with a status code
      {"", Fin | 0xA, FrameAssembler::Action::Pong},
      {"", 0, FrameAssembler::Action::Unexpected},           // the peer went away
      {"", Fin | 0xB, FrameAssembler::Action::Unexpected},   // reserved control opcode
  };
  for (const auto& c : cases)
    EXPECT_EQ(add(assembler, c.payload, c.flags).action, c.action) << std::hex << c.flags;
}

TEST(RequestPolicy, HostMustNameTheLoopbackAtThePort) {
  const RequestPolicy policy(9000, {});
  // Host names are compared without regard to case, and the port may be left out. Other ports,
  // longer names that start with "localhost", other loopback addresses, IPv6, an empty name and a
  // doubled port are all refused.
  for (const char* host : {"127.0.0.1:9000", "localhost:9000", "LocalHost:9000", "127.0.0.1", "localhost"})
    EXPECT_TRUE(policy.hostAllowed(host)) << host;
  for (const char* host : {"evil.example:9000", "127.0.0.1:9001", "localhost.evil.example:9000", "127.0.0.2:9000",
                           "", ":9000", "[::1]:9000", "127.0.0.1:9000:9000"})
    EXPECT_FALSE(policy.hostAllowed(host)) << host;
  HTTPRequest noHost(HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
  // A request with no Host header fails the whole check.
  EXPECT_FALSE(policy.allowed(noHost));
}

TEST(RequestPolicy, OriginListWhenSet) {
  HTTPRequest request(HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
  request.setHost("127.0.0.1", 9000);
  EXPECT_TRUE(RequestPolicy(9000, {}).allowed(request)); // no list: every origin, even none
  // splitList takes the comma-and-space-separated list. With a list set, the Origin must match an
  // entry exactly, so a longer name that begins with a listed origin is refused.
  const RequestPolicy listed(9000, RequestPolicy::splitList("https://a.example, https://b.example"));
  EXPECT_FALSE(listed.allowed(request)); // no origin at all
  request.set("Origin", "https://b.example");
  EXPECT_TRUE(listed.allowed(request));
  request.set("Origin", "https://b.example.evil");
  EXPECT_FALSE(listed.allowed(request));
}

TEST(RequestHandler, CorsHeaders) {
  struct Case {
    std::map<std::string, std::string> request;
    // An empty expected value means the header must be absent. In Sec-Fetch-Mode only the exact
    // lowercase "cors" echoes the Origin with credentials. With no headers at all the answer is
    // "*" without credentials. Preflight headers are matched whatever their name's letter case.
    // Allow-Methods is the fixed list whatever method is requested, while requested headers are
    // echoed.
    std::map<std::string, std::string> expected; // "" = header must be absent
  } cases[] = {
      {{{"Sec-Fetch-Mode", "navigate"}, {"Origin", "https://a.example"}},
       {{"Access-Control-Allow-Origin", ""}, {"Access-Control-Max-Age", ""}}},
      {{{"Sec-Fetch-Mode", "CORS"}}, {{"Access-Control-Allow-Origin", ""}}}, // case-sensitive
      {{{"Sec-Fetch-Mode", "cors"}, {"Origin", "https://a.example"}},
       {{"Access-Control-Allow-Origin", "https://a.example"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Max-Age", "600"}}},
      {{}, {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Credentials", ""}}},
      {{{"access-control-request-method", "PUT"},
        {"Access-Control-Request-Headers", "x-a"},
        {"Access-Control-Request-Private-Network", "true"}},
       {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "x-a"},
        {"Access-Control-Allow-Private-Network", "true"}}},
  };
  for (const auto& c : cases) {
    HTTPRequest request(HTTPRequest::HTTP_OPTIONS, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [name, value] : c.request)
      request.set(name, value);
    Poco::Net::HTTPResponse response;
    RequestHandler::handleRequestCORS(request, response);
    for (const auto& [name, value] : c.expected) {
      if (value.empty())
        EXPECT_FALSE(response.has(name)) << name;
      else
        EXPECT_EQ(response.get(name, "<absent>"), value) << name;
    }
  }
}
