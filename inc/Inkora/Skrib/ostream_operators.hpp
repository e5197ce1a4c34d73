#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/Protocol.hpp>

#include <iosfwd>

/// Debug printers: the enumerator's name without its prefix for known values
/// ("Status", "Ready", "WrongState"), the decimal number for any other value.
namespace Inkora::Skrib::ProtocolHelper::ostream_operators {

INKORA_API std::ostream& operator<<(std::ostream& os, Protocol::ReportId reportId);
INKORA_API std::ostream& operator<<(std::ostream& os, Protocol::StatusCode statusCode);
INKORA_API std::ostream& operator<<(std::ostream& os, Protocol::ErrorCode errorCode);

} // namespace Inkora::Skrib::ProtocolHelper::ostream_operators
