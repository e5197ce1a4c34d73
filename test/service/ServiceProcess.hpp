/*
 * Starts the service binary as a child process for a test and lets the test inspect and stop it.
 * The constructor makes a temporary folder, has the service write its own certificate there, and
 * writes a settings file naming a port from freePort. It then forks and execs the service,
 * directly or through a wrapper, and polls with eventually until the port accepts a connection or
 * the child ends. exited() reaps the child without blocking and caches its status, which
 * terminate() and the destructor then share. ClientProcess runs a helper program over pipes,
 * trading one written line for one read line.
 */
#pragma once

// Runs the real inkoraSkrib_Service for a test: a settings file in a fresh
// folder, a certificate made by the service itself, a free port.

#include "support/Pipe.hpp"

#include <Inkora/Linux/unique_fd.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <stdexcept>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ServiceTest {

using namespace std::chrono_literals;

inline std::string makeTempDirectory() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X characters in place,
  // which is why the buffer is passed through data().
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/service-test.XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  chmod(pattern.c_str(), 0755); // uid 65534 clients need to reach nothing here, servers need the config
  return pattern;
}

// Binds to port 0 so the kernel picks a free loopback port, then reads the chosen number back with
// getsockname; the socket is closed on return, leaving the port unbound for the service.
inline uint16_t freePort() {
  const Inkora::unique_fd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// True once something accepts a connection on the loopback port; the constructor uses this as its
// sign that the service is ready.
inline bool portOpen(uint16_t port) {
  const Inkora::unique_fd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A file that cannot be opened yields an empty string, so callers that scan for fields find none.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Fields of /proc/PID/status and the command line of a process.
struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  // Taken from the first number on the Uid line, which is the real uid.
  uid_t uid = 0;
  std::vector<std::string> arguments;
};

// Scans every /proc entry; names that are not numbers, such as "self", give atoi 0 and are
// skipped, and a process that vanished mid-scan leaves empty status text and parent 0.
inline std::vector<ProcessInfo> childrenOf(pid_t parent) {
  std::vector<ProcessInfo> result;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0)
      continue;
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    ProcessInfo info;
    info.pid = pid;
    std::string line;
    bool zombie = false;
    while (std::getline(status, line)) {
      // rfind with position 0 is a prefix test: it matches only at the start of the line.
      if (line.rfind("PPid:", 0) == 0)
        info.parent = static_cast<pid_t>(std::atoi(line.c_str() + 5));
      else if (line.rfind("Uid:", 0) == 0)
        info.uid = static_cast<uid_t>(std::atol(line.c_str() + 4));
      else if (line.rfind("State:", 0) == 0)
        zombie = line.find('Z') != std::string::npos;
    }
    if (info.parent != parent || zombie)
      continue;
    const std::string commandLine = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argument;
    // cmdline holds each argument followed by a NUL, so "a\0b\0" becomes {"a", "b"}; text after
    // the last NUL is dropped.
    for (char c : commandLine) {
      if (c == '\0') {
        info.arguments.push_back(argument);
        argument.clear();
      } else {
        argument += c;
      }
    }
    result.push_back(info);
  }
  closedir(proc);
  return result;
}

// Polls every 20 ms until the limit (10 s by default), then checks once more so a condition that
// turns true right at the deadline still counts.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate())
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return predicate();
}

class ServiceProcess {
public:
  struct Options {
    bool console = false;
    std::string server = INKORA_SERVER_PATH;
    // Written after the fixed keys, one name=value line each.
    std::map<std::string, std::string> settings;
    /// A program and arguments that run the service (for example the
    /// virtual tablet's "usb --", whose emulated bus a console service's
    /// servers then see); empty: the service runs directly.
    std::vector<std::string> wrapper = {};
  };

  // directory is initialised before port because it is declared first; the certificate has to
  // exist before the settings file that names it.
  explicit ServiceProcess(Options options) : directory(makeTempDirectory()), port(freePort()) {
    certificate = directory + "/servercert.pem";
    runtimeRoot = directory + "/run";
    mkdir(runtimeRoot.c_str(), 0755);
    const std::string create = std::string(INKORA_SERVICE_PATH) + " --create-certificate " + certificate + " >/dev/null";
    if (std::system(create.c_str()) != 0)
      throw std::runtime_error("certificate creation failed");
    configPath = directory + "/capturo.conf";
    logPath = directory + "/service.log";
    std::ofstream config(configPath);
    config << "Logging=1\nService=" << logPath << "\nServicePort=" << port << "\nCertificate=" << certificate
           << "\nServer=" << options.server << "\nRuntimeRoot=" << runtimeRoot << "\nServerConsole=0\n";
    for (const auto& [name, value] : options.settings)
      config << name << "=" << value << "\n";
    config.close();
    chmod(configPath.c_str(), 0644);

    // The settings path reaches the child only through the environment variable it sets before
    // exec.
    pid = fork();
    if (pid == 0) {
      setenv("INKORA_CAPTURO_CONFIG", configPath.c_str(), 1);
      // Only stdout is discarded; stderr still reaches the test output.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      // execv does no PATH search, so the wrapper's first element must be a path; with wrapper {P,
      // "usb", "--"} and console set, the command becomes P usb -- <service> --console.
      if (!options.wrapper.empty()) {
        std::vector<std::string> args = options.wrapper;
        args.push_back(INKORA_SERVICE_PATH);
        if (options.console)
          args.push_back("--console");
        std::vector<char*> argv;
        for (auto& a : args)
          argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit ends the child at once when exec fails, so the forked copy of the test runs none
        // of its destructors or exit handlers.
        _exit(127);
      }
      if (options.console)
        execl(INKORA_SERVICE_PATH, INKORA_SERVICE_PATH, "--console", static_cast<char*>(nullptr));
      else
        execl(INKORA_SERVICE_PATH, INKORA_SERVICE_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    // The trailing exited() rejects the case where the child died instead of listening, even if
    // the wait ended in time.
    if (!eventually([&] { return portOpen(port) || exited(); }) || exited())
      throw std::runtime_error("the service did not start");
  }

  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Asks the service to stop with SIGTERM, allows 20 s, then sends SIGKILL and blocks in waitpid
  // so no zombie remains; the folder is removed in every case.
  ~ServiceProcess() {
    if (pid > 0 && !exited()) {
      kill(pid, SIGTERM);
      eventually([&] { return exited(); }, 20s);
      if (!exited()) {
        kill(pid, SIGKILL);
        waitpid(pid, &m_status, 0);
      }
    }
    std::system(("rm -rf '" + directory + "'").c_str());
  }

  /// Sends SIGTERM and returns the exit code (-1 when it did not end).
  int terminate() {
    // WIFEXITED is false for a child ended by a signal, which gives -1 as well.
    kill(pid, SIGTERM);
    if (!eventually([&] { return exited(); }, 20s))
      return -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }

  // The status is cached because once waitpid has reaped the child, later calls for that pid
  // cannot report it again.
  bool exited() {
    if (m_exited)
      return true;
    if (waitpid(pid, &m_status, WNOHANG) == pid)
      m_exited = true;
    return m_exited;
  }

  std::string log() const { return readFile(logPath); }

  // Lists the live direct children of the service pid.
  std::vector<ProcessInfo> servers() const { return childrenOf(pid); }

  std::string directory;
  uint16_t port;
  std::string certificate, runtimeRoot, configPath, logPath;
  pid_t pid = -1;

private:
  int m_status = 0;
  bool m_exited = false;
};

/// A helper program run as another user, driven line by line.
/// In a forked child: runs `program` with `arguments`, or ends with 127.
[[noreturn]] inline void execProgram(const std::string& program, std::vector<std::string> arguments) {
  // argv[0] is the program path itself; arguments is taken by value so data() gives writable
  // pointers for execv.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

class ClientProcess {
public:
  ClientProcess(const std::string& program, std::vector<std::string> arguments) {
    // Both pipes are close-on-exec, so only the copies that dup2 puts on stdin and stdout, which
    // do not carry that flag, reach the program.
    InkoraTest::Pipe toChild(O_CLOEXEC), fromChild(O_CLOEXEC);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(toChild.readEnd.get(), STDIN_FILENO);
      dup2(fromChild.writeEnd.get(), STDOUT_FILENO);
      execProgram(program, std::move(arguments));
    }
    m_in = std::move(toChild.writeEnd);
    // release() hands the descriptor to the FILE, which fclose then closes in the destructor.
    m_out = fdopen(fromChild.readEnd.release(), "r");
  }

  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // Closes the child's stdin first, then kills and reaps it whether or not it has already ended.
  ~ClientProcess() {
    m_in.close();
    fclose(m_out);
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }

  // Sends one line and reads one reply line; "<write failed>" and "<ended>" mark a short write and
  // end of output.
  std::string command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(m_in.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return "<write failed>";
    char buffer[1 << 16];
    // fgets stops at 65535 characters, so a longer reply is left for the next read.
    if (!fgets(buffer, sizeof buffer, m_out))
      return "<ended>";
    std::string answer(buffer);
    if (!answer.empty() && answer.back() == '\n')
      answer.pop_back();
    return answer;
  }

private:
  pid_t m_pid = -1;
  Inkora::unique_fd m_in;
  FILE* m_out = nullptr;
};

} // namespace ServiceTest
