/*
 * Turns tablet input-report bytes into Protocol structures and hands each one to a virtual
 * onReport overload. decodeReport first checks that enough bytes are there. It then decodes
 * straight from random-access iterators, or copies into a local array when the iterator is weaker.
 * ReportHandler reads a buffer in one of two framings: an identifier byte before each payload, or
 * TLS packets with a 6-byte header. Encrypted payloads are copied into a local buffer, passed
 * through decrypt, decoded, zeroed with secureZero and only then delivered. Because handleReport
 * returns the position where it stopped, the caller keeps the unread bytes and calls again with
 * more data.
 */
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/WireBytes.hpp>
#include <Inkora/secureZero.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Inkora::Skrib::ProtocolHelper {

namespace detail {

// True for random-access iterators and plain pointers. decodeReport uses it to choose between
// decoding in place and copying first, because the decoders index with p + n and p[i].
template <class It>
using is_random_access =
    std::is_base_of<std::random_access_iterator_tag, typename std::iterator_traits<It>::iterator_category>;

// Decoders of one payload; `p` is a random-access iterator or pointer to at
// least T::reportSize bytes.
template <class It>
void decodePenData(It p, Protocol::PenData& pen) {
  // From the offsets the callers use (option at +6, a second sample 6 bytes after the first), one
  // pen sample takes 6 bytes.
  pen = Protocol::PenData::fromBytes(p);
}

template <class It>
void decodeTimeCountSequence(It p, Protocol::PenDataTimeCountSequence& pen) {
  decodePenData(p, pen);
  // Both values are big-endian 16-bit numbers that follow the 6-byte sample. Bytes 0x01 0x2C at p
  // + 6 give a timeCount of 300.
  pen.timeCount = WireBytes::getBE16(p + 6);
  pen.sequence = WireBytes::getBE16(p + 8);
}

template <class It>
void decodePenDataEncrypted(It p, Protocol::PenDataEncrypted& pen) {
  // Layout: a big-endian session id in bytes 0–3, then two pen samples at 4–9 and 10–15. That
  // makes 16 bytes, the same length that decrypt turns into plaintext.
  pen.sessionId = WireBytes::getBE32(p);
  decodePenData(p + 4, pen.penData[0]);
  decodePenData(p + 10, pen.penData[1]);
}

template <class It>
void decodeEventData(It p, Protocol::EventData& event) {
  // One operation-mode byte, then as many data bytes as event.data holds, read from p + 1.
  event.operationMode = static_cast<uint8_t>(p[0]);
  for (size_t i = 0; i < event.data.size(); ++i)
    event.data[i] = static_cast<uint8_t>(p[1 + i]);
}

// Picks the decoder at compile time by T. sizeof(T) == 0 depends on T, so the static_assert fires
// only when an unlisted type is instantiated.
template <class T, class It>
T decodePayload(It p) {
  T r;
  using Protocol = Inkora::Skrib::Protocol;
  if constexpr (std::is_same_v<T, Protocol::PenData>) {
    decodePenData(p, r);
  } else if constexpr (std::is_same_v<T, Protocol::PenDataOption>) {
    decodePenData(p, r);
    r.option = WireBytes::getBE16(p + 6);
  } else if constexpr (std::is_same_v<T, Protocol::PenDataTimeCountSequence>) {
    decodeTimeCountSequence(p, r);
  } else if constexpr (std::is_same_v<T, Protocol::PenDataEncrypted>) {
    decodePenDataEncrypted(p, r);
  } else if constexpr (std::is_same_v<T, Protocol::PenDataEncryptedOption>) {
    decodePenDataEncrypted(p, r);
    // The two options sit at offsets 16 and 18, after the 16-byte encrypted part.
    r.option[0] = WireBytes::getBE16(p + 16);
    r.option[1] = WireBytes::getBE16(p + 18);
  } else if constexpr (std::is_same_v<T, Protocol::PenDataTimeCountSequenceEncrypted>) {
    decodeTimeCountSequence(p, r);
    // The session id comes after the time count and sequence, which end at offset 10, so bytes 10
    // and 11 are not read.
    r.sessionId = WireBytes::getBE32(p + 12);
  } else if constexpr (std::is_same_v<T, Protocol::DevicePublicKey>) {
    for (size_t i = 0; i < r.size(); ++i)
      r[i] = static_cast<uint8_t>(p[i]);
  } else if constexpr (std::is_same_v<T, Protocol::EncryptionStatus>) {
    r.symmetricKeyType = static_cast<uint8_t>(p[0]);
    // Byte 1 is split in two. The top two bits are the padding type and the low six bits are the
    // key type, so 0x81 gives padding 2 and key 1. Byte 2 is not read, and byte 7 holds three
    // flags in bits 2, 1 and 0.
    r.asymmetricPaddingType = static_cast<uint8_t>(static_cast<uint8_t>(p[1]) >> 6);
    r.asymmetricKeyType = static_cast<uint8_t>(p[1] & 0x3F);
    r.statusCodeRSAe = static_cast<uint8_t>(p[3]);
    r.statusCodeRSAn = static_cast<uint8_t>(p[4]);
    r.statusCodeRSAc = static_cast<uint8_t>(p[5]);
    r.lastResultCode = static_cast<uint8_t>(p[6]);
    r.rng = (p[7] & 0x04) != 0;
    r.sha1 = (p[7] & 0x02) != 0;
    r.aes = (p[7] & 0x01) != 0;
  } else if constexpr (std::is_same_v<T, Protocol::EventData>) {
    decodeEventData(p, r);
  } else if constexpr (std::is_same_v<T, Protocol::EventDataEncrypted>) {
    // An encrypted event is a big-endian session id followed by an ordinary event at offset 4.
    r.sessionId = WireBytes::getBE32(p);
    decodeEventData(p + 4, r);
  } else {
    static_assert(sizeof(T) == 0, "decodeReport: not an input report");
  }
  return r;
}

} // namespace detail

/// Decodes one input-report payload (the identifier already consumed).
template <class InputReport, class ForwardIterator>
InputReport decodeReport(ForwardIterator begin, ForwardIterator end) {
  constexpr size_t size = InputReport::reportSize;
  // Throws before any byte is read. For forward iterators, std::distance walks the whole range, so
  // a long range costs a full pass.
  if (std::distance(begin, end) < static_cast<std::ptrdiff_t>(size))
    throw std::range_error(
        "decodeReport(): the ForwardIterator did not have enough elements to decode the requested InputReport");
  if constexpr (detail::is_random_access<ForwardIterator>::value) {
    return detail::decodePayload<InputReport>(begin);
  } else {
    // Copies into a local array so the decoders can use pointer arithmetic; T::reportSize is a
    // compile-time constant, which fixes the array size.
    uint8_t payload[size];
    SecureWipe<uint8_t[size]> wipe(payload);
    std::copy_n(begin, size, payload);
    return detail::decodePayload<InputReport>(static_cast<const uint8_t*>(payload));
  }
}

/// Receives the decoded input reports. Every overload takes a non-const
/// reference so that an override may change or wipe the value.
class INKORA_API ReportHandlerBase {
public:
  virtual ~ReportHandlerBase() = default;
  // Every default ignores its report, so a handler overrides only the kinds it wants. The typed
  // event overloads are reached through dispatchEvent and onReport(EventDataEncrypted&).
  virtual void onReport(Protocol::PenData&) {}
  virtual void onReport(Protocol::PenDataOption&) {}
  virtual void onReport(Protocol::PenDataTimeCountSequence&) {}
  virtual void onReport(Protocol::PenDataEncrypted&) {}
  virtual void onReport(Protocol::PenDataEncryptedOption&) {}
  virtual void onReport(Protocol::PenDataTimeCountSequenceEncrypted&) {}
  virtual void onReport(Protocol::DevicePublicKey&) {}
  virtual void onReport(Protocol::EncryptionStatus&) {}
  virtual void onReport(Protocol::EventDataPinPad&) {}
  virtual void onReport(Protocol::EventDataKeyPad&) {}
  virtual void onReport(Protocol::EventDataSignature&) {}
  virtual void onReport(Protocol::EventDataEncrypted&) {}
  virtual void onReport(Protocol::EventDataPinPadEncrypted&) {}
  virtual void onReport(Protocol::EventDataKeyPadEncrypted&) {}
  virtual void onReport(Protocol::EventDataSignatureEncrypted&) {}
  /// Turns the first 16 bytes at `data` (a private copy of an encrypted
  /// payload) into plaintext in place. The default leaves them as received.
  virtual void decrypt(uint8_t* data);
};

/// Walks a buffer of input reports and calls one onReport per report.
class INKORA_API ReportHandler : public ReportHandlerBase {
public:
  using ReportHandlerBase::onReport;

  /// Dispatches encrypted events of the PIN-pad, key-pad and signature modes
  /// to their typed overloads; other modes are ignored.
  void onReport(Protocol::EventDataEncrypted& eventData) override;

  /// Decodes the reports in [begin, end) in order. Returns where it stopped
  /// and false only when it stopped at an unknown identifier (identifier
  /// framing); true at the end or before an incomplete report.
  template <class Iterator>
  std::pair<Iterator, bool> handleReport(Iterator begin, Iterator end, bool tlsFraming) {
    // The returned iterator marks the first byte not consumed; the caller keeps the bytes from
    // there on for the next call.
    return tlsFraming ? handleTlsPackets(begin, end) : handleReports(begin, end);
  }

private:
  // The packet identifiers in a TLS header that carry a pen sample and an event.
  static constexpr uint16_t PacketId_Legacy_PenData = 260;
  static constexpr uint16_t PacketId_Legacy_EventData = 261;
  // Header: a big-endian 32-bit length that counts the header itself (the packet ends at position
  // + declared), then a big-endian 16-bit packet identifier.
  static constexpr size_t TlsPacketHeaderLength = 6;

  void dispatchEvent(Protocol::EventData& eventData);

  template <class T, class Iterator>
  void dispatchPlain(Iterator payload, Iterator end) {
    T report = decodeReport<T>(payload, end);
    onReport(report);
  }

  template <class T, class Iterator>
  void dispatchEncrypted(Iterator payload) {
    // T::reportSize must be at most 24. decrypt changes only the first 16 bytes, so in
    // PenDataEncryptedOption the options at bytes 16–19 are decoded exactly as received.
    uint8_t buffer[24];
    SecureWipe<uint8_t[24]> wipeBuffer(buffer);
    std::copy_n(payload, T::reportSize, buffer);
    // Virtual: the ReportHandlerBase default leaves the bytes unchanged, and an override supplies
    // the session key.
    decrypt(buffer);
    const uint8_t* plain = buffer;
    T report = decodeReport<T>(plain, plain + T::reportSize);
    // The plaintext copy is zeroed before onReport runs, so only the decoded report still holds it
    // while the handler works.
    secureZero(buffer, sizeof buffer);
    SecureWipe<T> wipeReport(report);
    onReport(report);
  }

  template <class Iterator>
  std::pair<Iterator, bool> handleReports(Iterator position, Iterator end) {
    using P = Protocol;
    // Two switches, so that the length check happens before anything is decoded: the first switch
    // only sizes the report, the second decodes and dispatches it.
    while (position != end) {
      const uint8_t id = static_cast<uint8_t>(*position);
      size_t size;
      switch (id) {
      case P::ReportId_PenData: size = P::PenData::reportSize; break;
      case P::ReportId_PenDataEncrypted: size = P::PenDataEncrypted::reportSize; break;
      case P::ReportId_DevicePublicKey: size = P::DevicePublicKey::reportSize; break;
      case P::ReportId_PenDataOption: size = P::PenDataOption::reportSize; break;
      case P::ReportId_PenDataEncryptedOption: size = P::PenDataEncryptedOption::reportSize; break;
      case P::ReportId_PenDataTimeCountSequenceEncrypted: size = P::PenDataTimeCountSequenceEncrypted::reportSize; break;
      case P::ReportId_PenDataTimeCountSequence: size = P::PenDataTimeCountSequence::reportSize; break;
      case P::ReportId_EncryptionStatus: size = P::EncryptionStatus::reportSize; break;
      case P::ReportId_EventData: size = P::EventData::reportSize; break;
      case P::ReportId_EventDataEncrypted: size = P::EventDataEncrypted::reportSize; break;
      // An unknown identifier stops the walk: false is returned and position still points at that
      // byte, so nothing from it onwards is consumed.
      default: return {position, false};
      }
      Iterator payload = std::next(position);
      // An incomplete report returns true with position at its identifier, so the identifier and
      // the partial payload remain for the next call.
      if (std::distance(payload, end) < static_cast<std::ptrdiff_t>(size))
        return {position, true};
      switch (id) {
      case P::ReportId_PenData: dispatchPlain<P::PenData>(payload, end); break;
      case P::ReportId_PenDataOption: dispatchPlain<P::PenDataOption>(payload, end); break;
      case P::ReportId_PenDataTimeCountSequence: dispatchPlain<P::PenDataTimeCountSequence>(payload, end); break;
      case P::ReportId_DevicePublicKey: dispatchPlain<P::DevicePublicKey>(payload, end); break;
      case P::ReportId_EncryptionStatus: dispatchPlain<P::EncryptionStatus>(payload, end); break;
      case P::ReportId_EventData: {
        // There is no onReport(EventData&) overload, so a plain event goes to dispatchEvent, which
        // chooses a typed overload.
        P::EventData event = decodeReport<P::EventData>(payload, end);
        dispatchEvent(event);
        break;
      }
      case P::ReportId_PenDataEncrypted: dispatchEncrypted<P::PenDataEncrypted>(payload); break;
      case P::ReportId_PenDataEncryptedOption: dispatchEncrypted<P::PenDataEncryptedOption>(payload); break;
      case P::ReportId_PenDataTimeCountSequenceEncrypted:
        dispatchEncrypted<P::PenDataTimeCountSequenceEncrypted>(payload);
        break;
      case P::ReportId_EventDataEncrypted: dispatchEncrypted<P::EventDataEncrypted>(payload); break;
      }
      // Consumes the identifier and the payload: a report of size 10 uses 11 bytes.
      std::advance(position, static_cast<std::ptrdiff_t>(1 + size));
    }
    return {position, true};
  }

  template <class Iterator>
  std::pair<Iterator, bool> handleTlsPackets(Iterator position, Iterator end) {
    for (;;) {
      const std::ptrdiff_t remaining = std::distance(position, end);
      // Fewer than 6 bytes cannot hold a header, so it waits for more.
      if (remaining < static_cast<std::ptrdiff_t>(TlsPacketHeaderLength))
        return {position, true};
      uint8_t header[TlsPacketHeaderLength];
      std::copy_n(position, TlsPacketHeaderLength, header);
      const uint32_t declared = WireBytes::getBE32(header);
      // Widening both sides to 64 bits keeps the comparison exact. For example, a declared length
      // of 30 with 20 bytes left returns and waits.
      if (static_cast<uint64_t>(declared) > static_cast<uint64_t>(remaining))
        return {position, true};
      const uint16_t packetId = WireBytes::getBE16(header + 4);
      // The payload ends where the declared length says; a length shorter
      // than the header leaves an empty payload.
      Iterator payload = std::next(position, static_cast<std::ptrdiff_t>(TlsPacketHeaderLength));
      Iterator payloadEnd =
          declared > TlsPacketHeaderLength ? std::next(position, static_cast<std::ptrdiff_t>(declared)) : payload;
      // An EncryptionStatus packet is told apart from a pen sample only by a declared length of
      // exactly 6 + EncryptionStatus::reportSize.
      if (packetId == PacketId_Legacy_PenData &&
          declared == TlsPacketHeaderLength + Protocol::EncryptionStatus::reportSize) {
        // The encryption status of a key exchange travels in a pen-data
        // packet; its length tells it apart from a pen sample.
        dispatchPlain<Protocol::EncryptionStatus>(payload, payloadEnd);
        std::advance(position, static_cast<std::ptrdiff_t>(declared));
      } else if (packetId == PacketId_Legacy_PenData) {
        // decodeReport throws std::range_error when the declared payload is shorter than the
        // report. position moves by the header plus the fixed report size, not by declared, and it
        // moves before onReport runs.
        auto pen = decodeReport<Protocol::PenDataTimeCountSequence>(payload, payloadEnd);
        std::advance(position, static_cast<std::ptrdiff_t>(TlsPacketHeaderLength + pen.reportSize));
        onReport(pen);
      } else if (packetId == PacketId_Legacy_EventData) {
        auto event = decodeReport<Protocol::EventData>(payload, payloadEnd);
        std::advance(position, static_cast<std::ptrdiff_t>(TlsPacketHeaderLength + event.reportSize));
        dispatchEvent(event);
      } else {
        // An unknown packet identifier stops the walk with true, unlike identifier framing.
        // position stays at that packet's header.
        return {position, true};
      }
    }
  }
};

} // namespace Inkora::Skrib::ProtocolHelper
