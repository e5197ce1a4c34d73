#include "HTTPServer.hpp"

#include "HTTPRequestHandlerFactory.hpp"
#include "Logging.hpp"
#include "Service_RequestHandler.hpp"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace Inkora::skrib_capturo::service {

namespace {

std::mutex s_instanceMutex;
// A weak pointer does not keep the server alive, and create overwrites it, so instance() returns
// the most recently created server.
std::weak_ptr<HTTPServer> s_instance;

} // namespace

std::shared_ptr<HTTPServer> HTTPServer::create(ServiceSettings settings, bool consoleMode, uid_t serviceUid) {
  std::shared_ptr<HTTPServer> server(new HTTPServer(std::move(settings), consoleMode, serviceUid));
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  s_instance = server;
  return server;
}

std::shared_ptr<HTTPServer> HTTPServer::instance() {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  return s_instance.lock();
}

// The pool holds between 2 and MaxConnectionThreads threads.
HTTPServer::HTTPServer(ServiceSettings settings, bool consoleMode, uid_t serviceUid)
    : m_settings(std::move(settings)), m_policy(m_settings.port, m_settings.allowedOrigins),
      m_serverManager(ServerLaunchSettings{m_settings.serverPath, m_settings.runtimeRoot, consoleMode}, serviceUid),
      m_threadPool(2, MaxConnectionThreads) {}

HTTPServer::~HTTPServer() {
  TRACE_FUNCTION();
  try {
    stop();
    m_server.reset();
    if (m_sslInitialised)
      Poco::Net::SSLManager::instance().shutdown();
  } catch (...) {
    LOG_WARNING("exception");
  }
  Poco::Net::uninitializeNetwork();
}

Poco::Net::HTTPRequestHandlerFactory* HTTPServer::createRequestHandlerFactory() {
  return new capturo::HTTPRequestHandlerFactory<Service_RequestHandler>();
}

void HTTPServer::run() {
  TRACE_FUNCTION();
  Poco::Net::initializeNetwork();
  const uint16_t port = getServicePortFromRegistry();
  LOG_DEBUG("HTTPS == " << m_https);

  Poco::Net::Context::Ptr context;
  if (m_https) {
    const std::string& certificate = m_settings.certificate;
    // The file is checked first, so the error can carry errno and say how to create a certificate.
    if (!std::ifstream(certificate))
      throw std::runtime_error("cannot read the certificate " + certificate + ": " + std::strerror(errno) +
                               " (create one with inkoraSkrib_Service --create-certificate)");
    struct stat info {};
    // The CA location is passed only when it names an existing directory; otherwise an empty
    // string is given.
    const std::string caLocation =
        ::stat(m_settings.caLocation.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? m_settings.caLocation : "";
    try {
      // The same file serves as private key and certificate, VERIFY_NONE asks nothing of clients,
      // and the default CA set is not loaded.
      context = new Poco::Net::Context(Poco::Net::Context::SERVER_USE, certificate, certificate, caLocation,
                                       Poco::Net::Context::VERIFY_NONE, 9, false,
                                       "ALL:!ADH:!LOW:!EXP:!MD5:!aNULL:!eNULL:@STRENGTH");
      context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
      context->enableSessionCache(true, serverName());
      context->setSessionCacheSize(100);
    } catch (const Poco::Exception& e) {
      throw std::runtime_error("cannot use the certificate " + certificate + ": " + e.displayText());
    }
    // Any certificate the SSLManager is asked to judge is rejected.
    Poco::Net::SSLManager::InvalidCertificateHandlerPtr rejectAll(new Poco::Net::RejectCertificateHandler(true));
    Poco::Net::SSLManager::instance().initializeServer(nullptr, rejectAll, context);
    m_sslInitialised = true;
  }
  try {
    const Poco::Net::SocketAddress address("127.0.0.1", port);
    std::unique_ptr<Poco::Net::ServerSocket> socket;
    if (m_https)
      socket = std::make_unique<Poco::Net::SecureServerSocket>(address, Backlog, context);
    else
      socket = std::make_unique<Poco::Net::ServerSocket>(address, Backlog);
    // A connection gets a few seconds for its TLS handshake and request:
    // each one that stalls holds a pool thread, and held ones must not keep
    // new pages out for long.
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setTimeout(Poco::Timespan(RequestTimeoutSeconds, 0));
    // Poco's HTTPServer takes the factory as a shared pointer and owns it from here on.
    m_server = std::make_unique<Poco::Net::HTTPServer>(createRequestHandlerFactory(), m_threadPool, *socket, params);
  } catch (const Poco::Exception& e) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + e.displayText());
  }
  LOG_DEBUG("server->start()");
  m_server->start();
  LOG_INFO("listening on 127.0.0.1:" << port);
}

void HTTPServer::stop() {
  // WebSockets first: their sockets are shut down under their threads, which
  // alone use the TLS sessions. Aborting connections from this thread would
  // shut a TLS session down while its own thread still reads it.
  m_serverManager.closeAll();
  // stopAll(false) stops accepting without aborting current connections, which closeAll has
  // already asked to end.
  if (m_server)
    m_server->stopAll(false);
  // Waits for every connection thread, including WebSocket sessions that are leaving their loops.
  m_threadPool.joinAll();
}

void HTTPServer::onSessionLogoff(uid_t uid) { m_serverManager.deleteServerForSession(uid); }

} // namespace Inkora::skrib_capturo::service
