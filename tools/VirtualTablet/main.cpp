// inkoraSkrib_VirtualTablet: a tablet for developing and testing without
// hardware. The device model answers the whole command set and writes a
// signature with its pen; this program puts it behind a real transport.
#include <Inkora/Skrib/Virtual/SerialTabletServer.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Inkora::Skrib::Virtual;

namespace {

const char* usage = R"(usage: inkoraSkrib_VirtualTablet serial [options]

Creates a pseudo-terminal with a virtual tablet behind it, prints its path
("serial port: /dev/pts/N") and serves until interrupted (Ctrl-C, SIGTERM).
Open the printed path with SerialInterface (any speed, CRC on or off).
SIGUSR1 makes the tablet write its signature again.

The tablet writes its signature shortly after the host's first request and
whenever a capture starts; pen reports follow the pen-data option mode.

options:
  --model NAME|ID      tablet model: serial (0x00A1, default for serial),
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

void printModels() {
  for (const auto& m : tabletModels())
    std::printf("  %-7s 0x%04X  %ux%u %s%s%s\n", m.name, m.productId, m.screenWidth, m.screenHeight,
                m.colour ? "colour" : "monochrome", m.hasBulk ? ", bulk interface" : "", m.serial ? ", serial" : "");
}

int fail(const std::string& message) {
  std::fprintf(stderr, "inkoraSkrib_VirtualTablet: %s\n", message.c_str());
  return 2;
}

int serveSerial(const std::vector<std::string>& args) {
  std::string modelName = "serial", strokesFile, screenFile, linkPath, crc = "mirror";
  VirtualTablet::Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size())
        throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--model")
      modelName = value();
    else if (a == "--strokes")
      strokesFile = value();
    else if (a == "--rate")
      options.reportsPerSecond = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--screen")
      screenFile = value();
    else if (a == "--link")
      linkPath = value();
    else if (a == "--crc")
      crc = value();
    else if (a == "--no-auto-sign")
      options.signAfterConnect = false;
    else
      throw std::invalid_argument("unknown option " + a);
  }
  if (options.reportsPerSecond == 0 || options.reportsPerSecond > 1000)
    throw std::invalid_argument("--rate must be from 1 to 1000");
  const TabletModel& model = findTabletModel(modelName);
  if (!strokesFile.empty())
    options.strokes = StrokeSource::fromFile(strokesFile);
  options.screenPng = screenFile;
  SerialTabletServer::CrcMode crcMode;
  if (crc == "mirror")
    crcMode = SerialTabletServer::CrcMode::Mirror;
  else if (crc == "on")
    crcMode = SerialTabletServer::CrcMode::On;
  else if (crc == "off")
    crcMode = SerialTabletServer::CrcMode::Off;
  else
    throw std::invalid_argument("--crc takes on, off or mirror");

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the blocked set.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  VirtualTablet tablet(model, options);
  SerialTabletServer server(tablet, crcMode);
  if (!screenFile.empty())
    tablet.saveScreen(screenFile);
  if (!linkPath.empty()) {
    ::unlink(linkPath.c_str());
    if (::symlink(server.portPath().c_str(), linkPath.c_str()) != 0)
      throw std::runtime_error("cannot create link " + linkPath + ": " + std::strerror(errno));
  }
  std::printf("serial port: %s\n", server.portPath().c_str());
  std::printf("model: %s 0x%04X %s\n", model.name, model.productId, model.modelName);
  std::fflush(stdout);

  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0)
      break;
    if (signal == SIGUSR1) {
      tablet.sign();
      continue;
    }
    break;
  }
  if (!linkPath.empty())
    ::unlink(linkPath.c_str());
  if (!screenFile.empty())
    tablet.saveScreen(screenFile);
  return 0;
}

} // namespace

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
    for (const auto& a : args)
      if (a == "--help" || a == "-h") {
        std::fputs(usage, stdout);
        printModels();
        return 0;
      }
    if (command == "serial")
      return serveSerial(args);
    return fail("unknown command " + command + " (try --help)");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
