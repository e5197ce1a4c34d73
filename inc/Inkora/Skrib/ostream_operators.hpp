#pragma once

#include <Inkora/Skrib/Protocol.hpp>

#include <iosfwd>

/// Debug printers: the enumerator's name without its prefix for known values
/// ("Status", "Ready", "WrongState"), the decimal number for any other value.
namespace Inkora::Skrib::ProtocolHelper::ostream_operators {

std::ostream& operator<<(std::ostream& os, Protocol::ReportId reportId);
std::ostream& operator<<(std::ostream& os, Protocol::StatusCode statusCode);
std::ostream& operator<<(std::ostream& os, Protocol::ErrorCode errorCode);

} // namespace Inkora::Skrib::ProtocolHelper::ostream_operators
