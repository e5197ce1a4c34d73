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
  class not_connected_error : public runtime_error {
  public:
    inline static const char* s_message = "not_connected_error";
    static const char* set_message(const char* message) noexcept { return exchangeErrorMessage(s_message, message); }
    not_connected_error() : runtime_error(s_message) {}
  };

  class device_removed_error : public runtime_error {
  public:
    inline static const char* s_message = "device_removed_error";
    static const char* set_message(const char* message) noexcept { return exchangeErrorMessage(s_message, message); }
    device_removed_error() : runtime_error(s_message) {}
  };

  class write_not_supported_error : public runtime_error {
  public:
    inline static const char* s_message = "write_not_supported_error";
    static const char* set_message(const char* message) noexcept { return exchangeErrorMessage(s_message, message); }
    write_not_supported_error() : runtime_error(s_message) {}
  };

  class io_error : public runtime_error {
  public:
    inline static const char* s_message = "io_error";
    static const char* set_message(const char* message) noexcept { return exchangeErrorMessage(s_message, message); }
    io_error() : runtime_error(s_message) {}
  };

  class timeout_error : public runtime_error {
  public:
    inline static const char* s_message = "timeout_error";
    static const char* set_message(const char* message) noexcept { return exchangeErrorMessage(s_message, message); }
    timeout_error() : runtime_error(s_message) {}
  };

  /// The device refused a set request with this result code.
  class set_error : public runtime_error {
  public:
    inline static const char* s_message = "set_error";
    static const char* set_message(const char* message) noexcept { return exchangeErrorMessage(s_message, message); }
    explicit set_error(uint8_t value) : runtime_error(s_message), m_value(value) {}
    uint8_t value() const noexcept { return m_value; }

  private:
    uint8_t m_value;
  };

  /// The device answered a command with an error status.
  class send_error : public runtime_error {
  public:
    inline static const char* s_message = "send_error";
    static const char* set_message(const char* message) noexcept { return exchangeErrorMessage(s_message, message); }
    send_error(uint16_t value, uint16_t packetId, uint8_t reportId)
        : runtime_error(s_message), m_value(value), m_packetId(packetId), m_reportId(reportId) {}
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
  /// holds that report, identifier first.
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
