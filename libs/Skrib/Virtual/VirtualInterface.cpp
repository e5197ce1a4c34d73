/*
 * Presents a VirtualTablet through the device interface calls. connect installs a report sink that
 * queues a copy of each input report. get, set and write map to the tablet's feature and bulk
 * calls, and a tablet that gives no answer surfaces as timeout_error. After unplug, every checked
 * call throws device_removed_error.
 */
#include <Inkora/Skrib/Virtual/VirtualInterface.hpp>

#include <algorithm>
#include <cstring>

namespace Inkora::Skrib::Virtual {

VirtualInterface::VirtualInterface(VirtualTablet& tablet) : m_tablet(tablet) {}

// A destructor must not throw, so any exception from disconnect is swallowed.
VirtualInterface::~VirtualInterface() {
  try {
    disconnect();
  } catch (...) {
  }
}

std::error_code VirtualInterface::connect() {
  // A reconnect first drops the old sink and any reports still queued.
  disconnect();
  m_unplugged = false;
  m_tablet.setReportSink([this](const Report& report) { queueReport(Report(report)); });
  m_connected = true;
  m_tablet.hostConnected();
  return {};
}

void VirtualInterface::disconnect() {
  if (!m_connected.exchange(false))
    return;
  m_tablet.setReportSink(nullptr); // no report is queued after this returns
  queueClear();
}

bool VirtualInterface::isConnected() const { return m_connected; }

void VirtualInterface::checkUsable() const {
  if (m_unplugged)
    throw device_removed_error();
  if (!m_connected)
    throw not_connected_error();
}

void VirtualInterface::get(uint8_t* data, size_t length) {
  checkUsable();
  if (length == 0)
    throw std::invalid_argument("get: empty buffer");
  // data[0] carries the requested report id in. The buffer is then zeroed and filled with the
  // answer, cut to length or padded with zeros.
  const auto answer = m_tablet.getFeature(data[0]);
  if (!answer)
    throw timeout_error();
  std::memset(data, 0, length);
  std::memcpy(data, answer->data(), std::min(length, answer->size()));
}

void VirtualInterface::set(const uint8_t* data, size_t length) {
  checkUsable();
  if (!m_tablet.setFeature(data, length))
    throw timeout_error();
}

bool VirtualInterface::supportsWrite() const { return m_tablet.model().hasBulk; }

void VirtualInterface::write(const uint8_t* data, size_t length) {
  checkUsable();
  if (!m_tablet.model().hasBulk)
    throw write_not_supported_error();
  m_tablet.bulkWrite(data, length);
}

bool VirtualInterface::getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths) const {
  reportCountLengths = m_tablet.model().reportSizes;
  return true;
}

uint16_t VirtualInterface::getProductId() const { return m_tablet.model().productId; }

void VirtualInterface::unplug() {
  m_unplugged = true;
  m_tablet.setReportSink(nullptr);
  // Queued so that a reader waiting for reports learns of the removal. m_connected stays set, but
  // checkUsable tests m_unplugged first.
  queueException(std::make_exception_ptr(device_removed_error()));
}

} // namespace Inkora::Skrib::Virtual
