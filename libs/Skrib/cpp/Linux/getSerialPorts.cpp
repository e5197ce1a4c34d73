/*
 * Lists serial ports under caller-given roots. First come the ttys under sysRoot/class/tty that
 * have a device entry, by kernel name; then each link in devRoot/serial/by-id, resolved to its
 * kernel name, so a USB adapter can appear twice. Each group is sorted by name.
 */
#include <Inkora/Skrib/Linux/getSerialPorts.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Inkora::Skrib {

namespace fs = std::filesystem;

namespace {

// Prefix tests: ttyS gives 1, ttyUSB or ttyACM gives 2, anything else gives 0.
int portType(const std::string& kernelName) {
  if (kernelName.rfind("ttyS", 0) == 0)
    return 1;
  if (kernelName.rfind("ttyUSB", 0) == 0 || kernelName.rfind("ttyACM", 0) == 0)
    return 2;
  return 0;
}

} // namespace

std::vector<SerialPort> getSerialPorts(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<SerialPort> ports;
  std::error_code ec;

  // Ports with a device behind them; virtual consoles and ptys have none.
  std::vector<std::string> names;
  // A missing or unreadable directory ends the loop and yields no entries.
  for (fs::directory_iterator it(fs::path(sysRoot) / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code deviceError;
    if (fs::exists(it->path() / "device", deviceError))
      names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names)
    ports.push_back({portType(name), (fs::path(devRoot) / name).string(), name});

  // Stable names of USB adapters.
  std::vector<SerialPort> stable;
  for (fs::directory_iterator it(fs::path(devRoot) / "serial" / "by-id", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code targetError;
    const fs::path target = fs::canonical(it->path(), targetError);
    // Links that do not resolve are skipped.
    if (targetError)
      continue;
    const std::string kernelName = target.filename().string();
    stable.push_back({portType(kernelName), it->path().string(), kernelName});
  }
  std::sort(stable.begin(), stable.end(), [](const SerialPort& a, const SerialPort& b) { return a.name < b.name; });
  ports.insert(ports.end(), stable.begin(), stable.end());
  return ports;
}

} // namespace Inkora::Skrib
