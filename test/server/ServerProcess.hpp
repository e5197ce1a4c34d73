#pragma once
// A real inkoraSkrib_Server behind a channel this test process owns, as the
// service would: regions and "running" event made here, the server started
// as a child with "--port <base name>", messages sent as "<id>;<json>".

#include "IOMessageHeader.hpp"
#include "IOResource.hpp"
#include "WaitProcessEvent.hpp"

#include <Inkora/Linux/unique_fd.hpp>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace InkoraTest {

/// A settings file for the bridge processes of one test.
class SettingsFile {
public:
  explicit SettingsFile(const std::string& content) {
    const char* tmp = std::getenv("TMPDIR");
    m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/inkora-settings-XXXXXX";
    std::vector<char> buffer(m_path.begin(), m_path.end());
    buffer.push_back('\0');
    if (!Inkora::unique_fd(::mkstemp(buffer.data()), std::nothrow))
      throw std::runtime_error("mkstemp failed");
    m_path = buffer.data();
    std::ofstream(m_path) << content;
  }
  ~SettingsFile() { std::remove(m_path.c_str()); }
  const std::string& path() const { return m_path; }

private:
  std::string m_path;
};

/// Starts a program with arguments and extra environment entries; holds a
/// pidfd for it.
class ChildProcess {
public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(environment);
    for (char** e = environ; *e; ++e)
      envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start " + program);
    m_pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)), std::nothrow);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (!m_exitCode) {
      ::kill(m_pid, SIGKILL);
      waitExit(std::chrono::seconds(10));
    }
  }

  pid_t pid() const { return m_pid; }
  int pidfd() const { return m_pidfd.get(); }

  /// The exit code (or 128 + signal) once the process ended within
  /// `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout) {
    if (m_exitCode)
      return m_exitCode;
    pollfd p{m_pidfd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
      return std::nullopt;
    int status = 0;
    if (::waitpid(m_pid, &status, 0) != m_pid)
      return std::nullopt;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exitCode;
  }

private:
  pid_t m_pid = -1;
  Inkora::unique_fd m_pidfd;
  std::optional<int> m_exitCode;
};

/// One message from the server: its connection id, the expiry flag and
/// the payload.
struct ServerMessage {
  uint64_t id = 0;
  bool expired = false;
  std::string payload;

  Poco::JSON::Object::Ptr json() const {
    return Poco::JSON::Parser().parse(payload).extract<Poco::JSON::Object::Ptr>();
  }
};

class ServerProcess {
public:
  /// `wrapper`: a program and its arguments that run the server (for
  /// example the virtual tablet's "usb --"), else the server runs directly.
  explicit ServerProcess(const std::string& settings = "", std::vector<std::string> wrapper = {})
      : m_settings(settings) {
    if (!m_channel.create(""))
      throw std::runtime_error("cannot create the channel");
    m_event = std::make_unique<Inkora::capturo::WaitProcessEvent>(m_channel.getName());
    std::vector<std::string> args{"--port", m_channel.getName()};
    std::string program = INKORA_SERVER_PATH;
    if (!wrapper.empty()) {
      program = wrapper.front();
      wrapper.erase(wrapper.begin());
      wrapper.push_back(INKORA_SERVER_PATH);
      args.insert(args.begin(), wrapper.begin(), wrapper.end());
    }
    m_process = std::make_unique<ChildProcess>(program, args,
                                               std::vector<std::string>{"INKORA_CAPTURO_CONFIG=" + m_settings.path()});
    if (!m_event->wait(m_process->pidfd()))
      throw std::runtime_error("the server did not say running");
  }

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  /// Closes the channel; the server (and a wrapper) then end by themselves.
  ~ServerProcess() {
    m_channel.reset();
    if (m_process)
      m_process->waitExit(std::chrono::seconds(10));
  }

  void send(uint64_t id, const std::string& payload) { m_channel.send(payload, id); }
  /// The service's notice that the page's WebSocket closed: "expired<id>;".
  void expire(uint64_t id) { m_channel.send("", id, true); }

  /// The next message within `timeout`, or nothing.
  std::optional<ServerMessage> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string text;
    if (m_channel.getQueue().wait_until_pop(text, std::chrono::steady_clock::now() + timeout) ==
        std::cv_status::timeout)
      return std::nullopt;
    Inkora::capturo::IOMessageHeader header;
    const size_t offset = header.parse(text);
    ServerMessage message;
    message.id = header.id;
    message.expired = header.expired;
    if (offset != std::string::npos && offset <= text.size())
      message.payload = text.substr(offset);
    return message;
  }

  /// Sends a call and returns the reply object.
  Poco::JSON::Object::Ptr call(uint64_t id, const std::string& payload) {
    send(id, payload);
    const auto message = receive();
    if (!message)
      throw std::runtime_error("no reply to " + payload);
    if (message->id != id)
      throw std::runtime_error("reply for another connection");
    return message->json();
  }

  /// Closes the channel as the service does when it lets a server go.
  void closeChannel() { m_channel.reset(); }

  ChildProcess& process() { return *m_process; }

private:
  SettingsFile m_settings;
  Inkora::capturo::IOResource m_channel;
  std::unique_ptr<Inkora::capturo::WaitProcessEvent> m_event;
  std::unique_ptr<ChildProcess> m_process;
};

} // namespace InkoraTest
