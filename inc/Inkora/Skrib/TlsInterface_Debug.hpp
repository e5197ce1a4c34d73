#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/Report.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Inkora::Skrib {

/// Prints one line per packet sent and received. Install a copy with
/// TlsInterfaceImpl::setSendDebug and another with setQueueReportDebug: the
/// copies share the identifier of the last report asked for, which names
/// the fields of status answers. The sending thread writes it and the
/// reader thread reads it, so it is atomic.
class INKORA_API TlsInterface_Debug {
public:
  struct Data {
    std::atomic<uint8_t> m_lastReportId{0};
  };

  TlsInterface_Debug() : m_data(std::make_shared<Data>()) {}
  virtual ~TlsInterface_Debug() = default;
  TlsInterface_Debug(const TlsInterface_Debug&) = default;
  TlsInterface_Debug& operator=(const TlsInterface_Debug&) = default;

  /// Receives each finished line (ending in CR LF); standard error by default.
  virtual void output(const char* line);

  void operator()(const uint8_t* data, size_t length);
  void operator()(const Report& report, size_t numberOfQueues);

private:
  std::shared_ptr<Data> m_data;
};

} // namespace Inkora::Skrib
