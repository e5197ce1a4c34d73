/*
 * Turns generic tablet events into typed pin-pad, key-pad or signature events chosen by their
 * operation mode and hands each to the matching onReport overload; events of any other mode are
 * dropped. Encrypted events keep their session id and are bound to a SecureWipe guard, plain
 * events are not. The base decrypt does nothing, leaving data as received.
 */
#include <Inkora/Skrib/ReportHandler.hpp>

namespace Inkora::Skrib::ProtocolHelper {

void ReportHandlerBase::decrypt(uint8_t*) {}

void ReportHandler::onReport(Protocol::EventDataEncrypted& eventData) {
  switch (eventData.operationMode) {
  case Protocol::OperationModeType_PinPad: {
    auto event = Protocol::EventDataPinPadEncrypted::initialize(eventData);
    // The guard is constructed before the handler call, so its destructor runs when the case block
    // ends, whether onReport returns or throws.
    SecureWipe<decltype(event)> wipe(event);
    onReport(event);
    break;
  }
  case Protocol::OperationModeType_KeyPad: {
    auto event = Protocol::EventDataKeyPadEncrypted::initialize(eventData);
    SecureWipe<decltype(event)> wipe(event);
    onReport(event);
    break;
  }
  case Protocol::OperationModeType_Signature: {
    auto event = Protocol::EventDataSignatureEncrypted::initialize(eventData);
    SecureWipe<decltype(event)> wipe(event);
    onReport(event);
    break;
  }
  default:
    break;
  }
}

void ReportHandler::dispatchEvent(Protocol::EventData& eventData) {
  switch (eventData.operationMode) {
  case Protocol::OperationModeType_PinPad: {
    auto event = Protocol::EventDataPinPad::initialize(eventData);
    onReport(event);
    break;
  }
  case Protocol::OperationModeType_KeyPad: {
    auto event = Protocol::EventDataKeyPad::initialize(eventData);
    onReport(event);
    break;
  }
  case Protocol::OperationModeType_Signature: {
    auto event = Protocol::EventDataSignature::initialize(eventData);
    onReport(event);
    break;
  }
  default:
    break;
  }
}

} // namespace Inkora::Skrib::ProtocolHelper
