// Lists the attached tablets.
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <iomanip>
#include <iostream>

int main() {
  try {
    const auto devices = Inkora::Skrib::getUsbDevices();
    if (devices.empty()) {
      std::cout << "none found" << std::endl;
      return 0;
    }
    for (const auto& device : devices)
      std::cout << std::hex << std::setfill('0') << std::setw(4) << device.idVendor << ':' << std::setw(4)
                << device.idProduct << ':' << std::setw(4) << device.bcdDevice << ' ' << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Exception:" << e.what() << std::endl;
  }
  return 0;
}
