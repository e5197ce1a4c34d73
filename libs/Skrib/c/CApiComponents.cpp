// Component files and diagnostic information of the C interface.
#include "CApi.hpp"

#include <Inkora/Skrib/Linux/getSerialPorts.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <QtGlobal>
#include <libusb-1.0/libusb.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <sstream>
#include <vector>

using namespace Inkora;
using namespace Inkora::CApi;

namespace {

struct Component {
  std::string name;
  std::string version;
};

// The path of the loaded library whose file name starts with `prefix`.
std::string loadedLibrary(const char* prefix) {
  // State shared with the callback through the void* argument; path stays empty until a file
  // matches.
  struct Search {
    const char* prefix;
    std::string path;
  } search{prefix, ""};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        const auto slash = name.rfind('/');
        // Only the file name is compared, e.g. "/usr/lib/libssl.so.3" gives "libssl.so.3", which
        // matches the prefix "libssl".
        const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        // rfind with position 0 can only match at the start, so this is a starts-with test.
        if (file.rfind(s->prefix, 0) == 0) {
          s->path = name;
          return 1;
        }
        return 0;
      },
      &search);
  // With no loaded match, the prefix itself is returned, so the list still names the component.
  return search.path.empty() ? prefix : search.path;
}

std::vector<Component> components() {
  Dl_info self{};
  // dladdr on one of this library's own functions gives the path of the shared object holding it;
  // if it fails, self stays zeroed and the fallback name below is used.
  dladdr(reinterpret_cast<void*>(&Inkora_componentFiles), &self);
  const libusb_version* usb = libusb_get_version();
  std::ostringstream usbVersion;
  // The three parts are printed as numbers joined by dots, e.g. 1, 0, 26 gives "1.0.26".
  usbVersion << usb->major << '.' << usb->minor << '.' << usb->micro;
  // Both libssl and libcrypto are reported with the same OpenSSL runtime version string; Qt's
  // version is the one qVersion() reports at run time.
  return {
      {self.dli_fname ? self.dli_fname : "libinkoraSkrib", INKORA_SKRIB_VERSION},
      {loadedLibrary("libusb-1.0"), usbVersion.str()},
      {loadedLibrary("libssl"), OpenSSL_version(OPENSSL_VERSION_STRING)},
      {loadedLibrary("libcrypto"), OpenSSL_version(OPENSSL_VERSION_STRING)},
      {loadedLibrary("libQt6Gui"), qVersion()},
  };
}

} // namespace

extern "C" {

// The caller passes sizeof its record type so a layout mismatch is refused before anything is
// written; on success *files points to a single malloc block that the caller releases with
// Inkora_free.
int Inkora_componentFiles(size_t sizeofComponentFile, size_t* count, Inkora_ComponentFile** files) {
  return guarded([&] {
    if (!count || !files)
      return fail(Inkora_Return_InvalidParameterNullPointer, Inkora_Return_InvalidParameterNullPointer, "null pointer");
    if (sizeofComponentFile != sizeof(Inkora_ComponentFile))
      return fail(Inkora_Return_ErrorSizeof, Inkora_Return_ErrorSizeof, "record size not known");
    const auto list = components();
    // One block: the records, then their texts, so that one Inkora_free
    // releases everything.
    size_t bytes = list.size() * sizeof(Inkora_ComponentFile);
    for (const auto& c : list)
      bytes += c.name.size() + c.version.size() + 2;
    auto* block = static_cast<char*>(std::malloc(bytes));
    if (!block)
      throw std::bad_alloc();
    auto* records = reinterpret_cast<Inkora_ComponentFile*>(block);
    // The strings start right after the last record, so the record pointers point inside the same
    // block.
    char* text = block + list.size() * sizeof(Inkora_ComponentFile);
    for (size_t i = 0; i < list.size(); ++i) {
      records[i].name = text;
      // size + 1 copies the terminating null as well.
      std::memcpy(text, list[i].name.c_str(), list[i].name.size() + 1);
      text += list[i].name.size() + 1;
      records[i].version = text;
      std::memcpy(text, list[i].version.c_str(), list[i].version.size() + 1);
      text += list[i].version.size() + 1;
    }
    *count = list.size();
    *files = records;
    return int(Inkora_Return_Success);
  });
}

// Rejects a null text pointer, a non-null reserved pointer and a negative level; the result is a
// malloc copy freed with Inkora_free.
int Inkora_diagnosticInformation(int level, void* reserved, char** text) {
  return guarded([&] {
    if (!text)
      return fail(Inkora_Return_InvalidParameterNullPointer, Inkora_Return_InvalidParameterNullPointer, "null pointer");
    if (reserved || level < 0)
      return fail(Inkora_Return_InvalidParameter, Inkora_Return_InvalidParameter, "invalid parameter");
    std::ostringstream out;
    out << "Components:\n";
    for (const auto& c : components())
      out << "  " << c.name << ' ' << c.version << '\n';
    out << "USB tablets:\n";
    // A failure to list USB devices is written into the text instead of failing the call, so the
    // serial ports are still listed.
    try {
      const auto devices = Skrib::getUsbDevices();
      if (devices.empty())
        out << "  none\n";
      for (const auto& d : devices) {
        using namespace Skrib::ostream_operators;
        // The casts make the bus and address print as numbers rather than as characters.
        out << "  " << d << " bus " << unsigned(d.busNumber) << " address " << unsigned(d.deviceAddress) << '\n';
      }
    } catch (const std::exception& e) {
      out << "  cannot be listed: " << e.what() << '\n';
    } catch (libusb_error e) {
      // libusb could not be initialised: its code comes as a bare value.
      out << "  cannot be listed: " << libusb_error_name(e) << '\n';
    }
    out << "Serial ports:\n";
    // Unlike the USB listing, an exception here leaves the lambda and no text is returned.
    const auto ports = Skrib::getSerialPorts();
    if (ports.empty())
      out << "  none\n";
    for (const auto& p : ports)
      out << "  " << p.name << " (" << p.kernelName << ")\n";
    *text = duplicate(out.str());
    // duplicate returns null when malloc fails.
    if (!*text)
      throw std::bad_alloc();
    return int(Inkora_Return_Success);
  });
}

} // extern "C"
