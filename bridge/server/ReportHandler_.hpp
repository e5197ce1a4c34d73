#pragma once

#include "JsonValue.hpp"

#include <Inkora/Skrib/InterfaceQueue.hpp>
#include <Inkora/Skrib/ReportHandler.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace Inkora::skrib_capturo::server {

/// Forwards the reports of one interface (or tablet) to the page: a thread
/// takes each buffer from its own report queue, decodes it and sends every
/// record as {"data": record, "stream": streamId}; encrypted blocks first as
/// {"data": {"pd": bytes, "reportId": 256}, ...}; the tablet's loss as
/// {"data": {"reportId": 257}, ...}, once.
class ReportHandler_ : public Skrib::ProtocolHelper::ReportHandler {
public:
  using Send = std::function<void(const std::string&)>;
  using Decrypt = std::function<void(uint8_t*)>;

  static constexpr unsigned DecryptedBlockEvent = 256;
  static constexpr unsigned RemovedEvent = 257;

  ReportHandler_(uint64_t streamId, Send send, Skrib::InterfaceQueue queue, bool tlsFraming, Decrypt tabletDecrypt);
  ReportHandler_(const ReportHandler_&) = delete;
  ReportHandler_& operator=(const ReportHandler_&) = delete;
  /// Forwards what is still queued, then ends the thread.
  ~ReportHandler_() override;

  uint64_t streamId() const { return m_streamId; }

  using Skrib::ProtocolHelper::ReportHandler::onReport;
  void onReport(Skrib::Protocol::PenData& record) override;
  void onReport(Skrib::Protocol::PenDataOption& record) override;
  void onReport(Skrib::Protocol::PenDataTimeCountSequence& record) override;
  void onReport(Skrib::Protocol::PenDataEncrypted& record) override;
  void onReport(Skrib::Protocol::PenDataEncryptedOption& record) override;
  void onReport(Skrib::Protocol::PenDataTimeCountSequenceEncrypted& record) override;
  void onReport(Skrib::Protocol::DevicePublicKey& record) override;
  void onReport(Skrib::Protocol::EncryptionStatus& record) override;
  void onReport(Skrib::Protocol::EventDataPinPad& record) override;
  void onReport(Skrib::Protocol::EventDataKeyPad& record) override;
  void onReport(Skrib::Protocol::EventDataSignature& record) override;
  void onReport(Skrib::Protocol::EventDataPinPadEncrypted& record) override;
  void onReport(Skrib::Protocol::EventDataKeyPadEncrypted& record) override;
  void onReport(Skrib::Protocol::EventDataSignatureEncrypted& record) override;
  void decrypt(uint8_t* data) override;

private:
  void backgroundThread();
  void sendEvent(const json::Object::Ptr& data);
  template <class Record> void forward(const Record& record);

  const uint64_t m_streamId;
  Send m_send;
  Skrib::InterfaceQueue m_queue;
  const bool m_tlsFraming;
  Decrypt m_tabletDecrypt;
  std::thread m_backgroundThread;
};

} // namespace Inkora::skrib_capturo::server
