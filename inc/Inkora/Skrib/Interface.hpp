// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/InterfaceImpl.hpp>
#include <Inkora/Skrib/InterfaceQueue.hpp>
#include <Inkora/Skrib/Report.hpp>
#include <Inkora/Skrib/runtime_error.hpp>
#include <Inkora/noncopyable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace Inkora::Skrib {

/// Abstract base of every transport (USB HID, serial, TLS). Feature reports
/// are read and written synchronously with get/set; input reports reach the
/// consumers' queues from the transport's reader thread.
class INKORA_API Interface : Inkora::noncopyable {
public:
  INKORA_SKRIB_ERROR_CLASS(not_connected_error);
  INKORA_SKRIB_ERROR_CLASS(device_removed_error);
  INKORA_SKRIB_ERROR_CLASS(write_not_supported_error);
  INKORA_SKRIB_ERROR_CLASS(io_error);
  INKORA_SKRIB_ERROR_CLASS(timeout_error);

  /// The device refused a set request with this result code.
  class INKORA_API set_error : public error_class<set_error> {
  public:
    static constexpr const char* defaultMessage = "set_error";
    explicit set_error(uint8_t value) : m_value(value) {}
    uint8_t value() const noexcept { return m_value; }

  private:
    uint8_t m_value;
  };

  /// The device answered a command with an error status.
  class INKORA_API send_error : public error_class<send_error> {
  public:
    static constexpr const char* defaultMessage = "send_error";
    send_error(uint16_t value, uint16_t packetId, uint8_t reportId)
        : m_value(value), m_packetId(packetId), m_reportId(reportId) {}
    explicit send_error(uint16_t value) : send_error(value, 0, 0) {}
    uint16_t value() const noexcept { return m_value; }
    uint16_t packetId() const noexcept { return m_packetId; }
    uint8_t reportId() const noexcept { return m_reportId; }

  private:
    uint16_t m_value;
    uint16_t m_packetId;
    uint8_t m_reportId;
  };

private:
  std::shared_ptr<InterfaceImpl> m_interfaceData;

public:
  Interface();
  virtual ~Interface() = 0;

  virtual void disconnect() = 0;
  virtual bool isConnected() const = 0;
  /// On entry data[0] names the feature report wanted; on return the buffer
  /// holds that report, identifier first. get, set and write report failures
  /// by throwing; the transports' connect, by contrast, returns its failure
  /// as a std::error_code (a failed connect is an expected outcome).
  virtual void get(uint8_t* data, size_t length) = 0;
  /// Sends data[0..length) as the feature report data[0].
  virtual void set(const uint8_t* data, size_t length) = 0;
  virtual bool supportsWrite() const = 0;
  /// Sends raw bulk data; throws write_not_supported_error without a bulk path.
  virtual void write(const uint8_t* data, size_t length) = 0;
  /// Fills the report lengths the transport knows; false when it cannot tell.
  virtual bool getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths) const;
  virtual uint16_t getProductId() const = 0;

  /// Creates and registers a new report queue; it receives every report
  /// queued from now on.
  InterfaceQueue interfaceQueue();

  /// Wakes every thread waiting on any registered queue.
  void queueNotifyAll();

  /// Sets the wake-up flag of every registered queue; wakes nobody.
  void queueSetPredicateAll(bool predicate);

protected:
  /// Copies `report` into every registered queue (reader thread).
  void queueReport(Report&& report);

  /// Delivers `exception` to every registered queue; false only when the
  /// delivery itself failed.
  bool queueException(std::exception_ptr&& exception) noexcept;

  /// Empties every registered queue and wakes the waiters.
  void queueClear();

  /// Optional observer of every queued report and the number of queues it
  /// reached.
  std::function<void(const Report&, size_t)> m_queueReport_debug;
};

} // namespace Inkora::Skrib
