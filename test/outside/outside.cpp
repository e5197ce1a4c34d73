// Lists the tablets and reads the first one's capability, in C++.
#include <Inkora/Skrib/Linux/UsbInterface.hpp>
#include <Inkora/Skrib/Tablet.hpp>
#include <Inkora/Skrib/getUsbDevices.hpp>

#include <iostream>

int main() {
  const auto devices = Inkora::Skrib::getUsbDevices();
  if (devices.empty())
    return 1;
  auto usb = std::make_unique<Inkora::Skrib::UsbInterface>();
  // Any connect result that converts to true ends the program with status 1.
  if (usb->connect(devices.front(), true))
    return 1;
  // The Tablet takes over the connected interface, and usb is empty after the move.
  Inkora::Skrib::Tablet tablet(std::move(usb));
  const auto capability = tablet.getCapability();
  std::cout << "C++: screen " << capability.screenWidth << 'x' << capability.screenHeight << '\n';
  return 0;
}
