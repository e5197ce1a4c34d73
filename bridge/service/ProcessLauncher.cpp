/*
 * Funnels every launch through one thread. launch queues a pointer to a Job on the caller's stack
 * and waits until the launcher thread marks it done, so the Job stays valid while in use. spawn
 * forks, sets up the child (session, user, death signal, directory, standard descriptors, closed
 * descriptors) and execs it. A failure in the child sends its errno back through a close-on-exec
 * pipe, so an empty read means exec succeeded, and a pidfd is then opened for the ChildProcess.
 */
#include "ProcessLauncher.hpp"

#include "Logging.hpp"

#include <Inkora/setThreadName.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Inkora::skrib_capturo::service {

ProcessLauncher& ProcessLauncher::instance() {
  static ProcessLauncher launcher;
  return launcher;
}

ProcessLauncher::ProcessLauncher() : m_thread([this] { thread(); }) {}

ProcessLauncher::~ProcessLauncher() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

ChildProcess ProcessLauncher::launch(const LaunchRequest& request, int& error) {
  Job job{&request, {}, 0, false};
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_stop) {
    error = ESHUTDOWN;
    return {};
  }
  m_jobs.push_back(&job);
  m_cv.notify_all();
  // notify_all is used because the launcher thread and every waiting caller share one condition
  // variable; each caller waits for its own Job's done flag.
  m_cv.wait(lock, [&] { return job.done; });
  error = job.error;
  return std::move(job.result);
}

void ProcessLauncher::thread() {
  try {
    Inkora::setThreadName("processLauncher");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
      if (m_jobs.empty())
        break; // stopping, and nobody waits
      Job* job = m_jobs.front();
      m_jobs.pop_front();
      // The mutex is dropped while forking so other callers can queue; the Job is touched again
      // only under the lock.
      lock.unlock();
      try {
        job->result = spawn(*job->request, job->error);
      } catch (...) {
        capturo::logException();
        // An exception thrown by spawn reaches the caller as EAGAIN.
        job->error = EAGAIN;
      }
      lock.lock();
      job->done = true;
      m_cv.notify_all();
    }
  } catch (...) {
    capturo::logException();
  }
}

namespace {

// The pointers point into texts, which must outlive the result and stay unresized; the trailing
// nullptr ends the array for execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts)
    result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// In the child: report errno through the pipe and end.
[[noreturn]] void childFail(int pipeFd) {
  const int error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(pipeFd, &error, sizeof error);
  ::_exit(127);
}

} // namespace

ChildProcess ProcessLauncher::spawn(const LaunchRequest& request, int& error) {
  // Everything the child needs is prepared here: after fork only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argumentTexts{request.program};
  argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> environmentTexts = request.environment;
  std::vector<char*> argv = pointers(argumentTexts);
  std::vector<char*> envp = pointers(environmentTexts);
  const bool switchUser = request.switchTo.has_value();
  const User user = switchUser ? *request.switchTo : User{};
  const char* directory = request.workingDirectory.empty() ? nullptr : request.workingDirectory.c_str();

  // Opened before fork because the child duplicates it over standard input and, unless keepOutput
  // is set, over output and error.
  const unique_fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC), std::nothrow);
  if (!devNull) {
    error = errno;
    return {};
  }
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = errno;
    return {};
  }
  unique_fd statusRead(pipeEnds[0], std::nothrow);
  unique_fd statusWrite(pipeEnds[1], std::nothrow);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = errno;
    return {};
  }
  if (pid == 0) {
    const int report = statusWrite.get();
    // Signal dispositions and mask back to the defaults.
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGCHLD})
      ::signal(signal, SIG_DFL);
    if (::setsid() < 0)
      childFail(report);
    if (switchUser) {
      if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
          ::setuid(user.uid) != 0)
        childFail(report);
      if (::setuid(0) == 0 && user.uid != 0) { // the switch must not be undoable
        errno = EPERM;
        childFail(report);
      }
    }
    // After the uid change: a change of credentials clears the death signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      childFail(report);
    if (::getppid() != parent) // the service ended before the signal was set
      ::_exit(1);
    // A working directory that cannot be entered falls back to /, and only failing both is an
    // error.
    if (directory && ::chdir(directory) != 0 && ::chdir("/") != 0)
      childFail(report);
    if (::dup2(devNull.get(), STDIN_FILENO) < 0)
      childFail(report);
    if (!request.keepOutput && (::dup2(devNull.get(), STDOUT_FILENO) < 0 || ::dup2(devNull.get(), STDERR_FILENO) < 0))
      childFail(report);
    // No descriptor of the service reaches the server; the status pipe
    // is close-on-exec and stays open until exec.
    for (int fd = 3; fd < report; ++fd)
      ::close(fd);
    ::syscall(SYS_close_range, report + 1, ~0U, 0);
    ::execve(argv[0], argv.data(), envp.data());
    childFail(report);
  }
  statusWrite.close(); // the read below ends when the child's copy closes at exec
  int childError = 0;
  ssize_t got;
  do
    got = ::read(statusRead.get(), &childError, sizeof childError);
  while (got < 0 && errno == EINTR);
  // A full int from the pipe means the child failed before or at exec. It is reaped at once and
  // its errno returned, or EIO when the reported value was 0.
  if (got == static_cast<ssize_t>(sizeof childError)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    error = childError ? childError : EIO;
    return {};
  }
  // When no pidfd can be opened, the child is killed and reaped, so no untracked process stays
  // behind.
  unique_fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)), std::nothrow);
  if (!pidfd) {
    error = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {};
  }
  error = 0;
  return ChildProcess(pid, std::move(pidfd));
}

} // namespace Inkora::skrib_capturo::service
