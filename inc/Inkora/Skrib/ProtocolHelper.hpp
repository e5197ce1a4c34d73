#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/Protocol.hpp>

#include <chrono>
#include <cstddef>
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
struct INKORA_API StatusTableEntry {
  uint16_t key;
  uint8_t allowedStates;
};

/// The 70 entries of the status table, one per (report, direction) pair of
/// the catalogue that has a state rule.
INKORA_API const StatusTableEntry* statusTableBegin() noexcept;
INKORA_API const StatusTableEntry* statusTableEnd() noexcept;

/// Mask of the states that allow `reportId` in `opDirection`. Throws
/// std::logic_error "combination of reportId and opDirection is invalid".
INKORA_API uint8_t statusTableMask(uint8_t reportId, OpDirection opDirection);

/// Bit of `statusCode`; throws std::logic_error "Invalid Protocol::Status value".
INKORA_API uint8_t statusBit(uint8_t statusCode);

/// True when the device state `statusCode` allows the report in that direction.
INKORA_API bool statusCanSend(uint8_t statusCode, uint8_t reportId, OpDirection opDirection);

// ---- status waits ----

/// Reads the status until it allows the report (at most retries + 1 reads,
/// `sleepBetweenRetries` apart); returns the last status read. Throws
/// Interface::timeout_error when the retries run out.
INKORA_API Protocol::Status waitForStatusToSend(Protocol& protocol, uint8_t reportId, OpDirection opDirection,
                                                int retries, std::chrono::milliseconds sleepBetweenRetries);

/// Reads the status until the tablet is Ready, the same way.
INKORA_API Protocol::Status waitForStatus(Protocol& protocol, int retries,
                                          std::chrono::milliseconds sleepBetweenRetries);

// ---- encryption ----

/// True when at least one byte of the prime is non-zero.
INKORA_API bool supportsEncryption_DHprime(const Protocol::DHprime& dhPrime);

/// Whether the tablet supports the Diffie-Hellman generation of pen-data
/// encryption (a report table without report 26 answers without traffic).
INKORA_API bool supportsEncryption(Protocol& protocol);

/// Asks the tablet to generate a session key and waits (up to five times
/// `timeout`) for the encryption status it then sends.
INKORA_API Protocol::EncryptionStatus generateSymmetricKeyAndWaitForEncryptionStatus(
    Protocol& protocol, int retries, std::chrono::milliseconds sleepBetweenRetries, std::chrono::milliseconds timeout);

// ---- encoding flags ----

/// True when bit 2 or 3 of the flag is set.
INKORA_API bool encodingFlagSupportsColor(uint8_t encodingFlag);

/// The encoding flag to use: the tablet's own, or one by product for
/// tablets that report none.
INKORA_API uint8_t simulateEncodingFlag(uint16_t idProduct, uint8_t encodingFlag);

// ---- ink states offered to applications ----

constexpr uint8_t InkState_isOff = 0x01;
constexpr uint8_t InkState_isOn = 0x02;
constexpr uint8_t InkState_isInk = 0x04;
constexpr uint8_t InkState_isFirst = 0x08;
constexpr uint8_t InkState_isLast = 0x10;

// ---- image upload ----

/// The data phase shared by the three uploads: blocks of at most
/// `maxImageBlockSize` bytes (or one bulk write for the _Bulk encodings),
/// the end report, then a wait for Ready.
INKORA_API void writeImageCommon(Protocol& protocol, Protocol::EncodingMode encodingMode, uint16_t maxImageBlockSize,
                                 const uint8_t* data, size_t length, int retries,
                                 std::chrono::milliseconds sleepBetweenRetries);

/// A full-screen image.
INKORA_API void writeImage(Protocol& protocol, Protocol::EncodingMode encodingMode, uint16_t maxImageBlockSize,
                           const uint8_t* data, size_t length, int retries,
                           std::chrono::milliseconds sleepBetweenRetries);

/// An image for a rectangle of the screen.
INKORA_API void writeImageArea(Protocol& protocol, Protocol::EncodingMode encodingMode, const Protocol::Rectangle& area,
                               uint16_t maxImageBlockSize, const uint8_t* data, size_t length, int retries,
                               std::chrono::milliseconds sleepBetweenRetries);

/// An image stored in the tablet for an operation mode.
INKORA_API void writeRomImage(Protocol& protocol, const Protocol::RomStartImageData& romStartImageData,
                              uint16_t maxImageBlockSize, const uint8_t* data, size_t length, int retries,
                              std::chrono::milliseconds sleepBetweenRetries);

} // namespace Inkora::Skrib::ProtocolHelper
