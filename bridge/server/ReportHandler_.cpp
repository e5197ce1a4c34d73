/*
 * Forwards the reports of one interface queue to a page as JSON events tagged with a stream
 * number. The constructor starts a background thread that waits for reports and hands each one to
 * handleReport; the onReport overloads turn each record into an event through the Records writers,
 * and decrypt sends each decrypted block. Stopping is a handshake on the queue's predicate: the
 * destructor sets it true and wakes the thread, which clears it once the queue is drained, and
 * then joins it. When the thread ends because the tablet is gone, it first sends a removal event.
 */
#include "ReportHandler_.hpp"

#include "Logging.hpp"
#include "Records.hpp"

#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/setThreadName.hpp>

#include <string>
#include <system_error>

namespace Inkora::skrib_capturo::server {

namespace {

// The tablet is gone: a serial port that hung up (its reader ends with an
// input/output error) or a USB device that vanished under the TLS
// transport (libusb's "no device").
bool meansRemoval(const std::system_error& e) {
  const std::error_code code = e.code();
  // These conditions compare by equivalence, so any error category that maps to them matches.
  if (code == std::errc::io_error || code == std::errc::no_such_device)
    return true;
  constexpr int LibusbNoDevice = -4;
  // The libusb category is recognised by its name, and its no-device code by the named constant.
  return std::string(code.category().name()) == "libusb" && code.value() == LibusbNoDevice;
}

} // namespace

ReportHandler_::ReportHandler_(uint64_t streamId, Send send, Skrib::InterfaceQueue queue, bool tlsFraming,
                               Decrypt tabletDecrypt)
    : m_streamId(streamId), m_send(std::move(send)), m_queue(std::move(queue)), m_tlsFraming(tlsFraming),
      m_tabletDecrypt(std::move(tabletDecrypt)) {
  // The thread starts last, after every member it reads has been initialised.
  m_backgroundThread = std::thread([this] { backgroundThread(); });
}

ReportHandler_::~ReportHandler_() {
  if (m_backgroundThread.joinable()) {
    // True asks the thread to stop once the queue is drained; the joinable check covers an object
    // whose thread is not running.
    m_queue.set_predicate(true);
    m_queue.notify_all();
    m_backgroundThread.join();
  }
}

void ReportHandler_::backgroundThread() {
  Inkora::setThreadName("ReportHandler_::backgroundThread");
  try {
    for (;;) {
      Skrib::Report report;
      // True means a report was taken; false means a stop was asked and everything queued has been
      // handled.
      if (m_queue.wait_getReport_predicate(report)) {
        handleReport(report.cbegin(), report.cend(), m_tlsFraming);
        continue;
      }
      // Asked to stop, and everything queued before has been forwarded.
      m_queue.set_predicate(false);
      m_queue.notify_all();
      return;
    }
  } catch (const Skrib::Interface::device_removed_error&) {
  } catch (const Skrib::Interface::io_error&) {
    // An input/output error of the transport: for the page it is the same
    // loss of the tablet.
  } catch (const std::system_error& e) {
    // Other system errors are logged, and the thread ends without a removal event.
    if (!meansRemoval(e)) {
      capturo::logException();
      return;
    }
  } catch (...) {
    capturo::logException();
    return;
  }
  try {
    // Reached only after a device loss; a failure to send the removal event is logged, not thrown.
    json::Object::Ptr removed = new json::Object;
    removed->set("reportId", RemovedEvent);
    sendEvent(removed);
  } catch (...) {
    capturo::logException();
  }
  // The predicate is cleared and waiters woken on this path as well, as on a normal stop.
  m_queue.set_predicate(false);
  m_queue.notify_all();
}

void ReportHandler_::sendEvent(const json::Object::Ptr& data) {
  json::Object::Ptr event = new json::Object;
  event->set("data", data);
  event->set("stream", m_streamId);
  // Each event is {"data": record, "stream": id}, sent as one serialised string through the
  // callback.
  m_send(json::stringify(event));
}

// Picks the records::toJson overload for the record's static type.
template <class Record> void ReportHandler_::forward(const Record& record) { sendEvent(records::toJson(record)); }

void ReportHandler_::onReport(Skrib::Protocol::PenData& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::PenDataOption& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::PenDataTimeCountSequence& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::PenDataEncrypted& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::PenDataEncryptedOption& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::PenDataTimeCountSequenceEncrypted& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::DevicePublicKey& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::EncryptionStatus& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::EventDataPinPad& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::EventDataKeyPad& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::EventDataSignature& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::EventDataPinPadEncrypted& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::EventDataKeyPadEncrypted& record) { forward(record); }
void ReportHandler_::onReport(Skrib::Protocol::EventDataSignatureEncrypted& record) { forward(record); }

void ReportHandler_::decrypt(uint8_t* data) {
  // Without a hook the block is sent as it came; with one it is decrypted in place first, and 16
  // bytes of it are then sent as "pd".
  if (m_tabletDecrypt)
    m_tabletDecrypt(data);
  json::Object::Ptr block = new json::Object;
  block->set("pd", json::bytes(data, 16));
  block->set("reportId", DecryptedBlockEvent);
  sendEvent(block);
}

} // namespace Inkora::skrib_capturo::server
