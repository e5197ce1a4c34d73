/*
 * Connects to the service over TLS without checking its certificate, asks for a WebSocket at "/"
 * and records the HTTP status. send and receive wrap the library's frame calls, and receive turns
 * a close, a timeout or an error into marker strings.
 */
#pragma once

// A secure WebSocket client for the tests (POCO), as a page would use it.
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ServiceTest {

inline Poco::Net::Context::Ptr clientContext() {
  // Built on the first call and shared afterwards: no key, certificate or CA files, no peer
  // verification, depth 9, default CAs not loaded, cipher list "ALL".
  static Poco::Net::Context::Ptr context =
      new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE, 9, false, "ALL");
  return context;
}

class WsClient {
public:
  /// Opens the WebSocket; `status` tells the HTTP status when it was refused.
  explicit WsClient(uint16_t port, const std::string& origin = "", const std::string& host = "") {
    // The session is kept as a member because the WebSocket is created from it.
    m_session = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", port, clientContext());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    if (!origin.empty())
      request.set("Origin", origin);
    if (!host.empty())
      request.setHost(host);
    Poco::Net::HTTPResponse response;
    try {
      m_socket = std::make_unique<Poco::Net::WebSocket>(*m_session, request, response);
      m_socket->setReceiveTimeout(Poco::Timespan(10, 0));
      // Allows frames up to 64 MiB.
      m_socket->setMaxPayloadSize(64 << 20);
      // 101 is the status of a successful upgrade; only a WebSocketException is caught, so other
      // connection errors leave the constructor.
      status = 101;
    } catch (const Poco::Net::WebSocketException&) {
      status = response.getStatus();
    }
  }

  bool open() const { return m_socket != nullptr; }
  int status = 0;

  // Callers must check open() first, since a refused connection leaves no socket.
  void send(const std::string& text, int flags = Poco::Net::WebSocket::FRAME_TEXT) {
    m_socket->sendFrame(text.data(), static_cast<int>(text.size()), flags);
  }

  void setTimeout(int seconds) { m_socket->setReceiveTimeout(Poco::Timespan(seconds, 0)); }
  void setTimeout(std::chrono::milliseconds timeout) {
    // Converted to microseconds, the unit of a one-argument Timespan.
    m_socket->setReceiveTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
  }

  /// The next text message; "<closed>" when the service ended the session,
  /// "<timeout>" when nothing came in time.
  std::string receive() {
    try {
      Poco::Buffer<char> buffer(0);
      int flags = 0;
      const int n = m_socket->receiveFrame(buffer, flags);
      // The low four bits of flags hold the opcode; a zero length with no flags means the
      // connection ended without a frame.
      if ((flags & 0x0F) == Poco::Net::WebSocket::FRAME_OP_CLOSE || (n <= 0 && flags == 0))
        return "<closed>";
      return std::string(buffer.begin(), static_cast<size_t>(n));
    } catch (const Poco::TimeoutException&) {
      return "<timeout>";
    } catch (const Poco::Exception&) {
      return "<closed>";
    }
  }

  void close() {
    // shutdown errors are ignored; the reset makes open() false afterwards.
    try {
      m_socket->shutdown();
    } catch (const Poco::Exception&) {
    }
    m_socket.reset();
  }

private:
  std::unique_ptr<Poco::Net::HTTPSClientSession> m_session;
  std::unique_ptr<Poco::Net::WebSocket> m_socket;
};

} // namespace ServiceTest
