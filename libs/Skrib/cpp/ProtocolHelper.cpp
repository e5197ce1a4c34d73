/*
 * Builds multi-step operations on Protocol: polling the status report until a command may be sent,
 * deciding encryption support, generating a symmetric key and catching its status report from the
 * interface queue, and sending images. Each image write waits until its start command is allowed
 * and sends it. It then sends the data as one bulk write or as image data blocks, commits with
 * setEndImageData and waits for Ready.
 */
#include <Inkora/Skrib/ProtocolHelper.hpp>

#include <Inkora/Skrib/ReportHandler.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Inkora::Skrib::ProtocolHelper {

namespace {

// Reads the status once, then at most `retries` more times with a sleep before each. With retries
// 25 at 50 ms that is up to 26 reads over about 1.25 s, and a zero or negative count gives one
// read. If the status is still not allowed after that, it throws timeout_error.
template <class Allowed>
Protocol::Status pollStatus(Protocol& protocol, int retries, std::chrono::milliseconds sleepBetweenRetries,
                            Allowed allowed) {
  Protocol::Status status = protocol.getStatus();
  while (!allowed(status.statusCode)) {
    if (retries <= 0)
      throw Interface::timeout_error();
    --retries;
    std::this_thread::sleep_for(sleepBetweenRetries);
    status = protocol.getStatus();
  }
  return status;
}

} // namespace

Protocol::Status waitForStatusToSend(Protocol& protocol, uint8_t reportId, OpDirection opDirection, int retries,
                                     std::chrono::milliseconds sleepBetweenRetries) {
  const uint8_t mask = statusTableMask(reportId, opDirection); // an unknown pair throws before any traffic
  return pollStatus(protocol, retries, sleepBetweenRetries,
                    [mask](uint8_t statusCode) { return (mask & statusBit(statusCode)) != 0; });
}

Protocol::Status waitForStatus(Protocol& protocol, int retries, std::chrono::milliseconds sleepBetweenRetries) {
  return pollStatus(protocol, retries, sleepBetweenRetries,
                    [](uint8_t statusCode) { return statusCode == Protocol::StatusCode_Ready; });
}

bool supportsEncryption_DHprime(const Protocol::DHprime& dhPrime) {
  return std::any_of(dhPrime.begin(), dhPrime.end(), [](uint8_t b) { return b != 0; });
}

bool supportsEncryption(Protocol& protocol) {
  std::array<uint16_t, 256> lengths{};
  // When the per-report counts are known and the DHprime report has none, the result is false
  // without asking for the prime. Otherwise a prime with any nonzero byte means support.
  if (protocol->getReportCountLengths(lengths) && lengths[Protocol::ReportId_DHprime] == 0)
    return false;
  return supportsEncryption_DHprime(protocol.getDHprime());
}

Protocol::EncryptionStatus generateSymmetricKeyAndWaitForEncryptionStatus(Protocol& protocol, int retries,
                                                                          std::chrono::milliseconds sleepBetweenRetries,
                                                                          std::chrono::milliseconds timeout) {
  // The status must allow an encryption-command set before the key generation command goes out.
  waitForStatusToSend(protocol, Protocol::ReportId_EncryptionCommand, OpDirection_Set, retries, sleepBetweenRetries);
  // The queue exists before the command is sent, so the answer cannot be missed.
  InterfaceQueue queue = protocol->interfaceQueue();
  protocol.setEncryptionCommand(Protocol::EncryptionCommand::initializeGenerateSymmetricKey());
  const Protocol::EncryptionStatus immediate = protocol.getEncryptionStatus();
  // A nonzero result already in the status report is returned without waiting.
  if (immediate.lastResultCode != 0)
    return immediate;
  // The wait spans five timeouts: a 1 s timeout gives a 5 s deadline.
  const auto deadline = std::chrono::steady_clock::now() + 5 * timeout;
  // Reports are walked in both framings: an identifier-framed buffer never
  // starts with byte 0, the first byte of every TLS packet's length.
  struct StatusCatcher : ReportHandler {
    using ReportHandler::onReport;
    std::optional<Protocol::EncryptionStatus> status;
    void onReport(Protocol::EncryptionStatus& s) override {
      if (!status)
        status = s;
    }
  } catcher;
  Report report;
  while (queue.wait_until_getReport(report, deadline)) {
    const bool tlsFraming = !report.empty() && report[0] == 0;
    try {
      catcher.handleReport(report.begin(), report.end(), tlsFraming);
    } catch (const std::range_error&) {
      // a short report is one of the others and is discarded
    }
    // Reports that are not an encryption status leave status empty, and the wait goes on until the
    // deadline.
    if (catcher.status)
      return *catcher.status;
  }
  throw Interface::timeout_error();
}

bool encodingFlagSupportsColor(uint8_t encodingFlag) { return (encodingFlag & 0x0C) != 0; }

// Flags with any of bits 1-3 set pass through unchanged; otherwise a value is chosen by product
// ID. For example, flag 0x01 on 0x00A3 becomes 0x06, which encodingFlagSupportsColor accepts
// because 0x06 & 0x0C is 0x04; the default 0x02 is not accepted.
uint8_t simulateEncodingFlag(uint16_t idProduct, uint8_t encodingFlag) {
  if (encodingFlag & 0x0E)
    return encodingFlag;
  switch (idProduct) {
  case 0x00A3: return 0x06;
  case 0x00A5:
  case 0x00A8:
  case 0x00A9: return 0x0F;
  default: return 0x02; // 0x00A1, 0x00A2, 0x00A4, 0x00A6, 0x00A7 and any other
  }
}

void writeImageCommon(Protocol& protocol, Protocol::EncodingMode encodingMode, uint16_t maxImageBlockSize,
                      const uint8_t* data, size_t length, int retries, std::chrono::milliseconds sleepBetweenRetries) {
  waitForStatusToSend(protocol, Protocol::ReportId_ImageDataBlock, OpDirection_Set, retries, sleepBetweenRetries);
  // Bulk mode sends the whole image in one write and ignores maxImageBlockSize.
  if (encodingMode & Protocol::EncodingMode_Bulk) {
    protocol->write(data, length);
  } else {
    // A zero block size would never advance the offset, so it is refused unless there is nothing
    // to send.
    if (maxImageBlockSize == 0 && length > 0)
      throw std::invalid_argument("maxImageBlockSize must not be 0");
    Protocol::ImageDataBlock block;
    // The offset advances by the block just sent: 1000 bytes at 256 go out as 256, 256, 256 and
    // 232. Zero length sends no blocks but still commits.
    for (size_t offset = 0; offset < length; offset += block.length) {
      const size_t size = std::min<size_t>(length - offset, maxImageBlockSize);
      if (size > Protocol::ImageDataBlock::maxLengthLarge)
        throw std::range_error("length is out of range");
      block.length = static_cast<uint16_t>(size);
      std::copy_n(data + offset, size, block.data.begin());
      protocol.setImageDataBlock(block);
    }
  }
  protocol.setEndImageData();
  // The final wait uses its own 25 tries at 50 ms, not the caller's retries.
  waitForStatus(protocol, 25, std::chrono::milliseconds(50));
}

void writeImage(Protocol& protocol, Protocol::EncodingMode encodingMode, uint16_t maxImageBlockSize,
                const uint8_t* data, size_t length, int retries, std::chrono::milliseconds sleepBetweenRetries) {
  waitForStatusToSend(protocol, Protocol::ReportId_StartImageData, OpDirection_Set, retries, sleepBetweenRetries);
  protocol.setStartImageData(encodingMode);
  writeImageCommon(protocol, encodingMode, maxImageBlockSize, data, length, retries, sleepBetweenRetries);
}

void writeImageArea(Protocol& protocol, Protocol::EncodingMode encodingMode, const Protocol::Rectangle& area,
                    uint16_t maxImageBlockSize, const uint8_t* data, size_t length, int retries,
                    std::chrono::milliseconds sleepBetweenRetries) {
  waitForStatusToSend(protocol, Protocol::ReportId_StartImageDataArea, OpDirection_Set, retries,
                      sleepBetweenRetries);
  protocol.setStartImageDataArea(encodingMode, area);
  writeImageCommon(protocol, encodingMode, maxImageBlockSize, data, length, retries, sleepBetweenRetries);
}

void writeRomImage(Protocol& protocol, const Protocol::RomStartImageData& romStartImageData,
                   uint16_t maxImageBlockSize, const uint8_t* data, size_t length, int retries,
                   std::chrono::milliseconds sleepBetweenRetries) {
  waitForStatusToSend(protocol, Protocol::ReportId_RomStartImageData, OpDirection_Set, retries,
                      sleepBetweenRetries);
  protocol.setRomStartImageData(romStartImageData);
  // The encoding mode of the ROM start command decides between bulk and block transfer.
  writeImageCommon(protocol, romStartImageData.encodingMode, maxImageBlockSize, data, length, retries,
                   sleepBetweenRetries);
}

} // namespace Inkora::Skrib::ProtocolHelper
