/*
 * Serialises all use of one tablet interface behind a recursive mutex. The private operate
 * template takes a report identifier, a flag for the support check and a Prepare step, and runs
 * the callable it is given. It caches the per-report count lengths, the last status, the running
 * capture's session id, the retry settings and the detected encryption type; the support check and
 * the status waits draw on these. Encryption is handled by one of two handler kinds:
 * EncryptionHandler, or EncryptionHandler2, which is the base of RsaEncryptionHandler.
 */
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/EncryptionHandler.hpp>
#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/Protocol.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Inkora::Skrib {

/// The thread-safe way to drive one tablet: owns the interface, refuses
/// reports the tablet does not implement, brings the tablet into a state
/// that accepts each report (ending and restarting a capture, abandoning an
/// unfinished image), checks the status after every exchange, runs the key
/// exchange when a capture starts and decrypts for report handlers.
class INKORA_API Tablet {
public:
  INKORA_SKRIB_ERROR_CLASS(not_supported_error);

  // Builds a Tablet with no interface; attach supplies one later.
  Tablet(std::shared_ptr<EncryptionHandler> encryptionHandler = nullptr,
         std::shared_ptr<EncryptionHandler2> encryptionHandler2 = nullptr);
  Tablet(std::unique_ptr<Interface>&& intf, std::shared_ptr<EncryptionHandler> encryptionHandler = nullptr,
         std::shared_ptr<EncryptionHandler2> encryptionHandler2 = nullptr);
  // Not copyable: it owns its interface through a unique_ptr and holds a mutex.
  Tablet(const Tablet&) = delete;
  Tablet& operator=(const Tablet&) = delete;
  virtual ~Tablet();

  // ---- life cycle and plumbing ----
  void attach(std::unique_ptr<Interface>&& intf);
  // Gives ownership of the interface back to the caller.
  std::unique_ptr<Interface> detach();
  bool empty();
  bool isConnected();
  void disconnect();
  bool supportsWrite();
  uint16_t getProductId();
  // Fills a length for each of the 256 report identifiers; the result mirrors the
  // m_reportCountLengths cache.
  bool getReportCountLengths(std::array<uint16_t, 256>& reportCountLengths);
  void queueSetPredicateAll(bool predicate);
  /// Wakes every thread waiting on a queue of the interface.
  void queueNotifyAll();
  InterfaceQueue interfaceQueue();
  bool isSupported(uint8_t reportId);
  Protocol::Status getStatus();
  void reset();
  void startCapture(uint32_t sessionId);
  void endCapture();
  /// Decrypts 16 bytes of an encrypted report in place (no lock, no I/O).
  void decrypt(uint8_t* data);

  /// Retries and sleep of the status waits (25 and 50 ms by default).
  void setRetries(int retries, std::chrono::milliseconds sleepBetweenRetries);

  // ---- device operations ----
  Protocol::Information getInformation();
  Protocol::HidInformation getHidInformation();
  Protocol::Capability getCapability();
  uint32_t getUid();
  void setUid(uint32_t uid);
  Protocol::Uid2 getUid2();
  Protocol::Eserial getEserial();
  uint8_t getDefaultMode();
  void setDefaultMode(Protocol::DefaultMode defaultMode);
  uint8_t getReportRate();
  void setReportRate(uint8_t reportRate);
  uint8_t getRenderingMode();
  void setRenderingMode(Protocol::RenderingMode renderingMode);
  Protocol::PublicKey getHostPublicKey();
  Protocol::PublicKey getDevicePublicKey();
  Protocol::DHprime getDHprime();
  void setDHprime(const Protocol::DHprime& dhPrime);
  Protocol::DHbase getDHbase();
  void setDHbase(const Protocol::DHbase& dhBase);
  void setClearScreen();
  uint8_t getInkingMode();
  void setInkingMode(Protocol::InkingMode inkingMode);
  Protocol::InkThreshold getInkThreshold();
  void setInkThreshold(const Protocol::InkThreshold& inkThreshold);
  void setClearScreenArea(const Protocol::Rectangle& area);
  void endImageData(Protocol::EndImageDataFlag endImageDataFlag);
  Protocol::HandwritingThicknessColor getHandwritingThicknessColor();
  void setHandwritingThicknessColor(const Protocol::HandwritingThicknessColor& value);
  uint16_t getBackgroundColor();
  void setBackgroundColor(uint16_t color);
  Protocol::Rectangle getHandwritingDisplayArea();
  void setHandwritingDisplayArea(const Protocol::Rectangle& area);
  uint16_t getBacklightBrightness();
  void setBacklightBrightness(uint16_t brightness);
  uint16_t getScreenContrast();
  void setScreenContrast(uint16_t contrast);
  Protocol::HandwritingThicknessColor24 getHandwritingThicknessColor24();
  void setHandwritingThicknessColor24(const Protocol::HandwritingThicknessColor24& value);
  uint32_t getBackgroundColor24();
  void setBackgroundColor24(uint32_t color);
  uint8_t getPenDataOptionMode();
  void setPenDataOptionMode(Protocol::PenDataOptionMode penDataOptionMode);
  Protocol::EncryptionCommand getEncryptionCommand(Protocol::EncryptionCommandNumber encryptionCommandNumber);
  Protocol::EncryptionStatus getEncryptionStatus();
  Protocol::OperationMode getOperationMode();
  void setOperationMode(const Protocol::OperationMode& operationMode);
  Protocol::RomImageHash getRomImageHash();
  void setRomImageHash(Protocol::OperationModeType operationMode, bool imageType, uint8_t imageNumber);
  void setRomImageDelete(Protocol::RomImageDeleteMode deleteMode, bool imageType, uint8_t imageNumber);
  Protocol::Rectangle getCurrentImageArea();
  void setRomImageDisplay(Protocol::OperationModeType operationMode, bool imageType, uint8_t imageNumber);

  // ---- images ----
  void writeImage(Protocol::EncodingMode encodingMode, const uint8_t* data, size_t length);
  void writeImageArea(Protocol::EncodingMode encodingMode, const Protocol::Rectangle& area, const uint8_t* data,
                      size_t length);
  void writeRomImage(const Protocol::RomStartImageData& romStartImageData, const uint8_t* data, size_t length);

private:
  class Preparation;
  enum class Prepare { None, ForReading, ForWriting, ForWritingDHprime, WaitForWriting };

  // The return type is deduced from the callable, so one template serves both getters and setters.
  template <class F>
  auto operate(uint8_t reportId, bool checkSupported, Prepare prepare, F&& operation);
  // Stored as int32_t so that it fits m_encryptionType. Encryption_Unknown is the starting value,
  // before detectEncryption has run.
  enum EncryptionType : int32_t { Encryption_Unknown = 0, Encryption_None = 1, Encryption_DH = 2, Encryption_RSA = 3 };

  INKORA_LOCAL Protocol protocol();
  INKORA_LOCAL void clearState();
  INKORA_LOCAL void initialise();
  INKORA_LOCAL void check();
  INKORA_LOCAL void supported(uint8_t reportId);
  INKORA_LOCAL void waitForWriting(uint8_t reportId);
  INKORA_LOCAL void endCaptureSequence();
  INKORA_LOCAL uint16_t imageBlockSize() const;
  INKORA_LOCAL void detectEncryption();
  INKORA_LOCAL void exchangeDH();
  INKORA_LOCAL void exchangeRSA();

  std::unique_ptr<Interface> m_interface;
  std::shared_ptr<EncryptionHandler> m_encryptionHandler;
  std::shared_ptr<EncryptionHandler2> m_encryptionHandler2;
  // Atomic because decrypt, which takes no lock, reads it without m_apiMutex.
  std::atomic<int32_t> m_encryptionType{Encryption_Unknown};
  // Tells whether m_reportCountLengths holds the lengths read from the interface.
  bool m_reportCountLengthsValid = false;
  std::array<uint16_t, 256> m_reportCountLengths{};
  Protocol::Status m_status{};
  uint32_t m_sessionId = 0;
  bool m_captureStarted = false; // a capture that this object started is running
  // With the defaults, a status wait can sleep up to 25 × 50 ms = 1.25 s.
  int m_retries = 25;
  std::chrono::milliseconds m_sleepBetweenRetries{50};
  uint32_t m_rsaModulusLength = 0;
  // Recursive, so a thread that holds it may lock it again from a nested member call.
  std::recursive_mutex m_apiMutex;
};

} // namespace Inkora::Skrib
