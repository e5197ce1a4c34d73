// Inkora_ReportHandler_handleReport: the C++ report handler calling the
// members of a C function table with C records.
#include "CApi.hpp"

#include <Inkora/Skrib/ReportHandler.hpp>

using namespace Inkora;
using namespace Inkora::CApi;
using Skrib::Protocol;

namespace {

/// A callback returned non-zero.
struct CallbackFailed {
  // The callback's own non-zero return, passed on as the exception code.
  int result;
  // True when the failure came from the decrypt member, which selects the encryption-handler
  // result code.
  bool decrypting;
};

void toC(const Protocol::PenData& p, Inkora_PenData& r) {
  r.rdy = p.rdy;
  r.sw = p.sw;
  r.pressure = p.pressure;
  r.x = p.x;
  r.y = p.y;
}

// Each onReport override turns a parsed report into its C record and calls the matching table
// member; a null member is skipped. The using-declaration keeps the base's other onReport
// overloads visible.
class TableHandler : public Skrib::ProtocolHelper::ReportHandler {
public:
  TableHandler(const Inkora_ReportHandlerFunctionTable& table, void* user) : m_table(table), m_user(user) {}
  using ReportHandler::onReport;

  void onReport(Protocol::PenData& p) override {
    Inkora_PenData r{};
    toC(p, r);
    call(m_table.onPenData, r);
  }
  void onReport(Protocol::PenDataOption& p) override {
    // Brace initialisation fills fields in declaration order, so this order must match the C
    // record's fields; the same holds for the other braced records below.
    Inkora_PenDataOption r{p.rdy, p.sw, p.pressure, p.x, p.y, p.option};
    call(m_table.onPenDataOption, r);
  }
  void onReport(Protocol::PenDataTimeCountSequence& p) override {
    Inkora_PenDataTimeCountSequence r{p.rdy, p.sw, p.pressure, p.x, p.y, p.timeCount, p.sequence};
    call(m_table.onPenDataTimeCountSequence, r);
  }
  void onReport(Protocol::PenDataEncrypted& p) override {
    Inkora_PenDataEncrypted r{};
    r.sessionId = p.sessionId;
    toC(p.penData[0], r.penData[0]);
    toC(p.penData[1], r.penData[1]);
    call(m_table.onPenDataEncrypted, r);
  }
  void onReport(Protocol::PenDataEncryptedOption& p) override {
    Inkora_PenDataEncryptedOption r{};
    r.sessionId = p.sessionId;
    toC(p.penData[0], r.penData[0]);
    toC(p.penData[1], r.penData[1]);
    r.option[0] = p.option[0];
    r.option[1] = p.option[1];
    call(m_table.onPenDataEncryptedOption, r);
  }
  void onReport(Protocol::PenDataTimeCountSequenceEncrypted& p) override {
    Inkora_PenDataTimeCountSequenceEncrypted r{p.rdy, p.sw, p.pressure, p.x, p.y, p.timeCount, p.sequence, p.sessionId};
    call(m_table.onPenDataTimeCountSequenceEncrypted, r);
  }
  void onReport(Protocol::DevicePublicKey& p) override {
    Inkora_DevicePublicKey r{};
    // The full key array of the C record is copied from the report's data.
    std::memcpy(r.key, p.data(), sizeof r.key);
    call(m_table.onDevicePublicKey, r);
  }
  void onReport(Protocol::EncryptionStatus& p) override {
    Inkora_EncryptionStatus r{p.symmetricKeyType, p.asymmetricPaddingType, p.asymmetricKeyType, p.statusCodeRSAe,
                              p.statusCodeRSAn,   p.statusCodeRSAc,        p.lastResultCode,    p.rng,
                              p.sha1,             p.aes};
    call(m_table.onEncryptionStatus, r);
  }
  void onReport(Protocol::EventDataPinPad& p) override {
    Inkora_EventDataPinPad r{};
    r.keyInput = p.keyInput;
    std::memcpy(r.pin, p.pin.data(), sizeof r.pin);
    call(m_table.onEventDataPinPad, r);
  }
  void onReport(Protocol::EventDataKeyPad& p) override {
    Inkora_EventDataKeyPad r{p.screenSelected, p.keyNumber};
    call(m_table.onEventDataKeyPad, r);
  }
  void onReport(Protocol::EventDataSignature& p) override {
    Inkora_EventDataSignature r{p.keyValue};
    call(m_table.onEventDataSignature, r);
  }
  void onReport(Protocol::EventDataEncrypted& p) override {
    Inkora_EventDataEncrypted r{};
    r.operationMode = p.operationMode;
    std::memcpy(r.data, p.data.data(), sizeof r.data);
    r.sessionId = p.sessionId;
    call(m_table.onEventDataEncrypted, r);
    // A failing callback throws before this, so the typed forms are then not dispatched.
    ReportHandler::onReport(p); // the typed forms as well
  }
  void onReport(Protocol::EventDataPinPadEncrypted& p) override {
    Inkora_EventDataPinPadEncrypted r{};
    r.keyInput = p.keyInput;
    std::memcpy(r.pin, p.pin.data(), sizeof r.pin);
    r.sessionId = p.sessionId;
    call(m_table.onEventDataPinPadEncrypted, r);
  }
  void onReport(Protocol::EventDataKeyPadEncrypted& p) override {
    Inkora_EventDataKeyPadEncrypted r{p.screenSelected, p.keyNumber, p.sessionId};
    call(m_table.onEventDataKeyPadEncrypted, r);
  }
  void onReport(Protocol::EventDataSignatureEncrypted& p) override {
    Inkora_EventDataSignatureEncrypted r{p.keyValue, p.sessionId};
    call(m_table.onEventDataSignatureEncrypted, r);
  }
  void decrypt(uint8_t* data) override {
    if (m_table.decrypt) {
      // The block is passed with a length of 16 and decrypted in place by the callback.
      const int result = m_table.decrypt(m_user, 16, data);
      if (result != 0)
        throw CallbackFailed{result, true};
    }
  }

private:
  template <class Record>
  void call(Inkora_ReportCallback callback, Record& record) {
    if (!callback)
      return;
    // The record size is passed so the callback can check which layout it gets.
    const int result = callback(m_user, sizeof record, &record);
    if (result != 0)
      throw CallbackFailed{result, false};
  }

  // Held by reference: the handler must not outlive the table, which holds because it lives only
  // inside Inkora_ReportHandler_handleReport.
  const Inkora_ReportHandlerFunctionTable& m_table;
  void* m_user;
};

} // namespace

// Parses one report from the bytes, calling the table's members; *end receives how many bytes were
// consumed and *unrecognised is set when the parser does not accept the report. Callback failures
// are mapped here; other exceptions go to guarded.
extern "C" int Inkora_ReportHandler_handleReport(size_t sizeofTable, const Inkora_ReportHandlerFunctionTable* table,
                                                 void* user, const uint8_t* report, size_t length, size_t* end,
                                                 Inkora_bool* unrecognised) {
  return guarded([&] {
    if (!table || !end || !unrecognised || (!report && length != 0))
      return fail(Inkora_Return_InvalidParameterNullPointer, Inkora_Return_InvalidParameterNullPointer, "null pointer");
    if (sizeofTable != sizeof(Inkora_ReportHandlerFunctionTable))
      return fail(Inkora_Return_ErrorSizeof, Inkora_Return_ErrorSizeof, "record size not known");
    TableHandler handler(*table, user);
    try {
      const uint8_t* begin = report;
      const auto [position, ok] = handler.handleReport(begin, begin + length, false);
      *end = static_cast<size_t>(position - begin);
      *unrecognised = ok ? 0 : 1;
    } catch (const CallbackFailed& failed) {
      // The callback's result becomes the exception code, so Inkora_getException shows the
      // caller's own value.
      return failed.decrypting ? fail(Inkora_Return_Exception_EncryptionHandler, failed.result, "decrypt failed")
                               : fail(Inkora_Return_Exception_ReportHandler, failed.result, "report callback failed");
    }
    return int(Inkora_Return_Success);
  });
}
