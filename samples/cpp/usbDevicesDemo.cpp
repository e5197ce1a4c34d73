// Lists the attached tablets.
#include <Inkora/Linux/libusb.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <iomanip>
#include <iostream>

int main() {
  try {
    const auto devices = Inkora::Skrib::getUsbDevices();
    // Finding no tablets is not an error: a notice is printed and the exit status is 0.
    if (devices.empty()) {
      std::cout << "none found" << std::endl;
      return 0;
    }
    // hex and the '0' fill stay set on the stream, but setw lasts for one insertion only, so it is
    // repeated before each field. A product id of 0x1a prints as 001a.
    for (const auto& device : devices)
      std::cout << std::hex << std::setfill('0') << std::setw(4) << device.idVendor << ':' << std::setw(4)
                << device.idProduct << ':' << std::setw(4) << device.bcdDevice << ' ' << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Exception:" << e.what() << std::endl;
  } catch (libusb_error e) {
    // libusb could not be initialised: its code comes as a bare value.
    std::cout << "Exception:" << Inkora::libusb::libusb_category().message(e) << std::endl;
  } catch (...) {
    std::cout << "Exception:unknown" << std::endl;
  }
  // Runs after a listing and after any caught exception, so the status is 0 in both cases.
  return 0;
}
