// inkoraSkrib_VirtualTablet: a tablet for developing and testing without
// hardware. The device model answers the whole command set and writes a
// signature with its pen; this program puts it behind a real transport.
#include <Inkora/Skrib/Virtual/SerialTabletServer.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>
#include <Inkora/Skrib/Virtual/VirtualUsbBus.hpp>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Inkora::Skrib::Virtual;

// Lets posix_spawnp pass the current environment, with LD_PRELOAD set just before the spawn, to
// the command.
extern char** environ;

namespace {

// The model table is printed right after this text, under its closing "models:" line.
const char* usage = R"(usage: inkoraSkrib_VirtualTablet serial [options]
       inkoraSkrib_VirtualTablet usb [options] [--count N] -- COMMAND [ARGS...]
       inkoraSkrib_VirtualTablet tls [options] [--count N] -- COMMAND [ARGS...]

Creates a pseudo-terminal with a virtual tablet behind it, prints its path
("serial port: /dev/pts/N") and serves until interrupted (Ctrl-C, SIGTERM).
Open the printed path with SerialInterface (any speed, CRC on or off).
SIGUSR1 makes the tablet write its signature again; SIGUSR2 unplugs it (a
USB tablet is plugged back in by the next SIGUSR2).

With "usb", runs COMMAND with N (default 1) virtual USB tablets attached:
the devices are emulated with umockdev and the command runs under its
preload library, so the SDK's real libusb code sees them. The exit status is
the command's. Ctrl-C and SIGTERM are passed on to the command.
"tls" is "usb" with the TLS model: the tablet speaks its commands inside a
TLS session on two bulk endpoints (open it with TlsInterface).

The tablet writes its signature shortly after the host's first request and
whenever a capture starts; pen reports follow the pen-data option mode.

options:
  --model NAME|ID      tablet model: serial (0x00A1, default for serial;
                       colour is the default for usb),
                       mono (0x00A2), colour (0x00A5), tls (0x00A9)
  --strokes FILE       write these strokes instead of the built-in signature:
                       one "x y pressure" line per sample (0..1 each), a blank
                       line lifts the pen
  --rate N             pen reports per second (default 200)
  --screen FILE.png    keep the tablet's screen written to this PNG file
  --link PATH          also make PATH a symbolic link to the port
  --crc on|off|mirror  CRC of the frames the tablet sends (default mirror:
                       like the host's requests)
  --no-auto-sign       do not sign after the host connects
  --help               this text

models:
)";

// Prints one line per model. TLS is shown instead of "bulk interface" when both apply.
void printModels() {
  for (const auto& m : tabletModels())
    std::printf("  %-7s 0x%04X  %ux%u %s%s%s\n", m.name, m.productId, m.capability.screenWidth,
                m.capability.screenHeight,
                m.colour ? "colour" : "monochrome", m.tls ? ", TLS" : m.hasBulk ? ", bulk interface" : "", m.serial ? ", serial" : "");
}

// Returns 2, the same status main uses for a missing command.
int fail(const std::string& message) {
  std::fprintf(stderr, "inkoraSkrib_VirtualTablet: %s\n", message.c_str());
  return 2;
}

struct Settings {
  std::string modelName;
  std::string strokesFile, screenFile, linkPath, crc = "mirror";
  unsigned count = 1;
  VirtualTablet::Options options;
  std::vector<std::string> command;
};

// Options are read in order, so a repeated option keeps its last value. value() consumes the next
// argument and throws if there is none. Everything after "--" becomes the command and is not
// parsed. The strokes file is loaded here, so a bad file fails before any tablet exists. --crc and
// --link are used only by serial, and --count only by usb and tls.
Settings parse(const std::vector<std::string>& args, const std::string& defaultModel) {
  Settings s;
  s.modelName = defaultModel;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size())
        throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--") {
      s.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a == "--model")
      s.modelName = value();
    else if (a == "--strokes")
      s.strokesFile = value();
    else if (a == "--rate")
      s.options.reportsPerSecond = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--screen")
      s.screenFile = value();
    else if (a == "--link")
      s.linkPath = value();
    else if (a == "--crc")
      s.crc = value();
    else if (a == "--count")
      s.count = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--no-auto-sign")
      s.options.signAfterConnect = false;
    else
      throw std::invalid_argument("unknown option " + a);
  }
  // The range checks run after the loop, so an option left unset is checked at its default.
  if (s.options.reportsPerSecond == 0 || s.options.reportsPerSecond > 50000)
    throw std::invalid_argument("--rate must be from 1 to 50000");
  if (s.count == 0 || s.count > 16)
    throw std::invalid_argument("--count must be from 1 to 16");
  if (!s.strokesFile.empty())
    s.options.strokes = StrokeSource::fromFile(s.strokesFile);
  s.options.screenPng = s.screenFile;
  return s;
}

// The set must be blocked before any tablet or server is created so that their threads cannot take
// these signals. SIGCHLD is included so the usb loop wakes when the command ends.
sigset_t blockedSignals() {
  // Signals are taken by sigwait; every thread started afterwards inherits
  // the blocked set.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigaddset(&signals, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int runUsb(const std::vector<std::string>& args, const char* defaultModel) {
  Settings s = parse(args, defaultModel);
  if (s.command.empty())
    throw std::invalid_argument("usb and tls need a command after --");
  const TabletModel& model = findTabletModel(s.modelName);
  sigset_t signals = blockedSignals();

  // addresses holds the attached devices; when it is empty, the tablets count as unplugged.
  std::vector<std::unique_ptr<VirtualTablet>> tablets;
  std::vector<std::unique_ptr<VirtualTablet>> retired; // unplugged; outlive the bus
  std::vector<uint8_t> addresses;
  VirtualUsbBus bus;
  // The devices are attached before the command starts, so it sees them from its first look.
  for (unsigned i = 0; i < s.count; ++i) {
    tablets.push_back(std::make_unique<VirtualTablet>(model, s.options));
    addresses.push_back(bus.attach(*tablets.back()).deviceAddress);
  }

  // The command sees the emulated devices through umockdev's preload library.
  std::string preload = "libumockdev-preload.so.0";
  // Any LD_PRELOAD already set is kept after umockdev's library.
  if (const char* existing = std::getenv("LD_PRELOAD"); existing && *existing)
    preload = preload + ":" + existing;
  ::setenv("LD_PRELOAD", preload.c_str(), 1);
  std::vector<char*> argv;
  for (auto& a : s.command)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Without an empty mask the command would inherit the blocked set and could not receive the
  // signals passed on to it. The mask takes effect only with POSIX_SPAWN_SETSIGMASK set.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  // posix_spawnp searches PATH and returns an error number instead of setting errno, so that
  // number goes to strerror.
  const int spawned = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  ::unsetenv("LD_PRELOAD");
  if (spawned != 0)
    throw std::runtime_error("cannot run " + s.command[0] + ": " + std::strerror(spawned));

  int status = 0;
  // Runs until the command ends or sigwait fails. status stays 0 unless waitpid collected the
  // command.
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0)
      break;
    if (signal == SIGCHLD) {
      // With WNOHANG, waitpid returns the child's pid only once it has ended; any other SIGCHLD is
      // ignored.
      if (::waitpid(child, &status, WNOHANG) == child)
        break;
      continue;
    }
    if (signal == SIGUSR1) {
      for (auto& t : tablets)
        t->sign();
      continue;
    }
    // SIGUSR2 toggles between unplugging every tablet and attaching fresh ones.
    if (signal == SIGUSR2) {
      if (addresses.empty()) {
        // Plugged back in: powered up afresh. The unplugged ones stay alive
        // for the bus, which still knows them.
        for (auto& t : tablets) {
          // After the move t is empty, so a new tablet takes its place and is attached under a new
          // address.
          retired.push_back(std::move(t));
          t = std::make_unique<VirtualTablet>(model, s.options);
          addresses.push_back(bus.attach(*t).deviceAddress);
        }
        continue;
      }
      // Every attached device is unplugged, and the cleared list marks them as gone.
      for (const uint8_t address : addresses)
        bus.unplug(address);
      addresses.clear();
      continue;
    }
    ::kill(child, signal); // passed on; the command decides when to end
  }
  // Only the first tablet's screen is saved.
  if (!s.screenFile.empty())
    tablets.front()->saveScreen(s.screenFile);
  // A command killed by a signal gives 128 plus the signal number; for example, SIGTERM (15) gives
  // 143.
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A bad --crc value throws before signals are blocked or a tablet is made.
int serveSerial(const std::vector<std::string>& args) {
  Settings s = parse(args, "serial");
  const TabletModel& model = findTabletModel(s.modelName);
  VirtualTablet::Options options = s.options;
  const std::string& screenFile = s.screenFile;
  const std::string& linkPath = s.linkPath;
  const std::string& crc = s.crc;
  SerialTabletServer::CrcMode crcMode;
  if (crc == "mirror")
    crcMode = SerialTabletServer::CrcMode::Mirror;
  else if (crc == "on")
    crcMode = SerialTabletServer::CrcMode::On;
  else if (crc == "off")
    crcMode = SerialTabletServer::CrcMode::Off;
  else
    throw std::invalid_argument("--crc takes on, off or mirror");

  // Blocked before the tablet and server exist, so their threads inherit the blocked set.
  sigset_t signals = blockedSignals();

  VirtualTablet tablet(model, options);
  SerialTabletServer server(tablet, crcMode);
  // The screen is written at start-up, so the file exists from the beginning.
  if (!screenFile.empty())
    tablet.saveScreen(screenFile);
  // Any existing file at the path is removed first, because symlink fails when the path exists.
  if (!linkPath.empty()) {
    ::unlink(linkPath.c_str());
    if (::symlink(server.portPath().c_str(), linkPath.c_str()) != 0)
      throw std::runtime_error("cannot create link " + linkPath + ": " + std::strerror(errno));
  }
  std::printf("serial port: %s\n", server.portPath().c_str());
  std::printf("model: %s 0x%04X %s\n", model.name, model.productId, model.modelName);
  // Flushed so a program reading through a pipe gets the port path at once.
  std::fflush(stdout);

  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0)
      break;
    if (signal == SIGUSR1) {
      tablet.sign();
      continue;
    }
    if (signal == SIGUSR2) {
      server.unplug();
      continue;
    }
    // SIGCHLD is ignored here; SIGINT, SIGTERM and SIGHUP end serving.
    if (signal == SIGCHLD)
      continue;
    break;
  }
  // The link and the final screen are handled only after the loop ends, so both are dealt with on
  // every signal that stops serving.
  if (!linkPath.empty())
    ::unlink(linkPath.c_str());
  if (!screenFile.empty())
    tablet.saveScreen(screenFile);
  return 0;
}

} // namespace

// With no arguments, usage goes to stderr with status 2. A help request gets stdout with status 0.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
      std::fputs(usage, args.empty() ? stderr : stdout);
      printModels();
      return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    // A help flag anywhere before "--" wins over the command. Flags after "--" belong to the
    // command and are not checked.
    for (const auto& a : args) {
      if (a == "--")
        break;
      if (a == "--help" || a == "-h") {
        std::fputs(usage, stdout);
        printModels();
        return 0;
      }
    }
    if (command == "serial")
      return serveSerial(args);
    if (command == "usb")
      return runUsb(args, "colour");
    if (command == "tls")
      return runUsb(args, "tls");
    return fail("unknown command " + command + " (try --help)");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
