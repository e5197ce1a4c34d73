#pragma once

#include <Inkora/Skrib/Protocol.hpp>

#include <cstdint>

/// Free functions layered over Protocol: the rules a client follows to drive
/// a tablet safely.
namespace Inkora::Skrib::ProtocolHelper {

/// Direction of a report; a status-table key is the report identifier OR-ed
/// with the direction (0x0103 reads Status, 0x0226 writes ImageDataBlock).
enum OpDirection : uint16_t { OpDirection_Get = 0x0100, OpDirection_Set = 0x0200 };

/// Bit of each device state in the status table's masks.
enum StatusBit : uint8_t {
  StatusBit_Ready = 0x01,
  StatusBit_Image = 0x02,
  StatusBit_Capture = 0x04,
  StatusBit_Calculation = 0x08,
  StatusBit_Image_Boot = 0x10,
  StatusBit_RomBusy = 0x20,
  StatusBit_SystemReset = 0x40,
  StatusBit_All = 0x3F
};

/// One entry of the status table: which device states allow a report in one
/// direction.
struct StatusTableEntry {
  uint16_t key;
  uint8_t allowedStates;
};

/// The 70 entries of the status table, one per (report, direction) pair of
/// the catalogue that has a state rule.
const StatusTableEntry* statusTableBegin() noexcept;
const StatusTableEntry* statusTableEnd() noexcept;

/// Mask of the states that allow `reportId` in `opDirection`. Throws
/// std::logic_error "combination of reportId and opDirection is invalid".
uint8_t statusTableMask(uint8_t reportId, OpDirection opDirection);

/// Bit of `statusCode`; throws std::logic_error "Invalid Protocol::Status value".
uint8_t statusBit(uint8_t statusCode);

/// True when the device state `statusCode` allows the report in that direction.
bool statusCanSend(uint8_t statusCode, uint8_t reportId, OpDirection opDirection);

} // namespace Inkora::Skrib::ProtocolHelper
