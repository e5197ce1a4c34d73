// Reads the capability of an in-process virtual tablet through the installed
// virtual-tablet package target.
#include <Inkora/Skrib/Tablet.hpp>
#include <Inkora/Skrib/Virtual/TabletModel.hpp>
#include <Inkora/Skrib/Virtual/VirtualInterface.hpp>
#include <Inkora/Skrib/Virtual/VirtualTablet.hpp>

#include <iostream>

int main() {
  Inkora::Skrib::Virtual::VirtualTablet device(Inkora::Skrib::Virtual::findTabletModel("colour"));
  auto intf = std::make_unique<Inkora::Skrib::Virtual::VirtualInterface>(device);
  if (intf->connect())
    return 1;
  Inkora::Skrib::Tablet tablet(std::move(intf));
  const auto capability = tablet.getCapability();
  std::cout << "virtual: screen " << capability.screenWidth << 'x' << capability.screenHeight << '\n';
  return 0;
}
