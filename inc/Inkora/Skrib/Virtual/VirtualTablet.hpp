#pragma once

#include <Inkora/Skrib/Protocol.hpp>
#include <Inkora/Skrib/Report.hpp>
#include <Inkora/Skrib/Virtual/ScreenBuffer.hpp>
#include <Inkora/Skrib/Virtual/StrokeSource.hpp>
#include <Inkora/Skrib/Virtual/TabletModel.hpp>
#include <Inkora/noncopyable.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Inkora::Skrib::Virtual {

class DeviceEncryption;

/// A device model of the tablet's command set: answers feature reports,
/// keeps the status the way a tablet does, receives images into its screen
/// and writes with a pen. Transports (in-process, serial pseudo-terminal,
/// emulated USB) stand in front of it. Thread-safe.
class VirtualTablet : Inkora::noncopyable {
public:
  struct Options {
    StrokeSource strokes = StrokeSource::builtinSignature();
    unsigned reportsPerSecond = 200;
    /// Write the signature this long after the host's first request.
    bool signAfterConnect = true;
    std::chrono::milliseconds signDelay{800};
    /// Write the signature whenever a capture starts and none is in progress.
    bool signOnCapture = true;
    /// How long a reset keeps the tablet in SystemReset.
    std::chrono::milliseconds resetDelay{200};
    /// Written after every change of the screen when not empty.
    std::string screenPng;
  };

  /// Faults a test can ask for.
  enum class Fault {
    None,
    NoAnswer,    ///< requests get no answer at all
    Slow,        ///< answers come after `faultDelay`
    WrongReport, ///< a get is answered with another report identifier
    BadCrc       ///< serial frames carry a wrong CRC
  };

  using ReportSink = std::function<void(const Report&)>;

  explicit VirtualTablet(const TabletModel& model);
  VirtualTablet(const TabletModel& model, Options options);
  ~VirtualTablet();

  const TabletModel& model() const { return m_model; }

  /// Where input reports go; set by the transport. Called on the tablet's
  /// pen thread, never under the tablet's lock.
  void setReportSink(ReportSink sink);

  /// The host's first request has arrived (starts the timed signature once).
  void hostConnected();

  /// Answers a feature-report read: the whole report, identifier first, of
  /// the model's length. Empty when the tablet gives no answer.
  std::optional<Report> getFeature(uint8_t reportId);

  /// Applies a feature-report write and returns the tablet's result code
  /// (ErrorCode_None on success); empty when the tablet gives no answer.
  std::optional<uint8_t> setFeature(const uint8_t* data, size_t length);

  /// Image data on the bulk interface of models that have one.
  uint8_t bulkWrite(const uint8_t* data, size_t length);

  /// Writes the stroke source now (queued after a signature in progress).
  void sign();

  /// Sends one input report as it stands, at once, on the caller's thread.
  void sendReport(const Report& report) { emit(report); }

  /// Blocks until the pen has written everything queued so far.
  void waitUntilIdle();

  void setFault(Fault fault, std::chrono::milliseconds delay = std::chrono::milliseconds(500));
  Fault fault() const;
  std::chrono::milliseconds faultDelay() const;

  Protocol::Status status();
  /// A copy of the screen.
  ScreenBuffer screen() const;
  bool saveScreen(const std::string& path) const;
  /// Number of pen and event reports sent so far.
  uint64_t reportsSent() const;

private:
  struct Job {
    enum Kind { Signature, Event } kind;
    Report event;
  };

  void resetSettings();
  void refreshStatusLocked();
  /// The injected fault in front of every answer: false when the tablet
  /// stays silent; `delay` is set when it answers slowly.
  bool answersLocked(std::chrono::milliseconds& delay);
  uint8_t applySet(const uint8_t* data, size_t length);
  uint8_t startImage(uint8_t encoding, const Protocol::Rectangle& area, bool bulkAllowed);
  uint8_t endImage(bool commit);
  bool inStatus(uint8_t statusCode) const;
  void scheduleLocked(Job job);
  void penThread();
  void writeStrokes();
  Report penReportLocked(uint16_t x, uint16_t y, uint16_t pressure, bool down, bool inProximity);
  Report encryptedPenReportLocked(const uint8_t* sample, uint16_t option);
  Report encryptedEventLocked(const Report& event);
  bool encryptingLocked() const;
  void inkLocked(uint16_t x, uint16_t y, uint16_t pressure, bool down);
  void emit(const Report& report);
  void screenChangedLocked();

  const TabletModel m_model;
  Options m_options;

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  std::deque<Job> m_jobs;
  bool m_busy = false;
  bool m_connected = false;
  bool m_signedAfterConnect = false;
  std::chrono::steady_clock::time_point m_signAt{};
  Fault m_fault = Fault::None;
  std::chrono::milliseconds m_faultDelay{500};

  // Device state.
  Protocol::StatusCode m_statusCode = Protocol::StatusCode_Ready;
  Protocol::ErrorCode m_lastResultCode = Protocol::ErrorCode_None;
  std::chrono::steady_clock::time_point m_resetUntil{};
  uint32_t m_uid = 0;
  uint8_t m_defaultMode = Protocol::DefaultMode_HID;
  uint8_t m_reportRate = 200;
  uint8_t m_renderingMode = 0;
  uint8_t m_inkingMode = 0;
  Protocol::InkThreshold m_inkThreshold{};
  uint16_t m_penColor = 0;
  uint32_t m_penColor24 = 0;
  uint8_t m_penThickness = 1;
  uint16_t m_backgroundColor = 0xFFFF;
  uint32_t m_backgroundColor24 = 0xFFFFFF;
  Protocol::Rectangle m_displayArea{};
  uint16_t m_brightness = 3;
  uint16_t m_contrast = 0;
  uint8_t m_bootScreen = 0;
  uint8_t m_penDataOptionMode = 0;
  Protocol::OperationMode m_operationMode{};
  std::unique_ptr<DeviceEncryption> m_encryption;
  std::array<uint8_t, 6> m_heldSample{}; // encrypted pen reports carry two samples
  bool m_haveHeldSample = false;
  uint16_t m_heldOption = 0;
  uint32_t m_sessionId = 0;
  Protocol::Rectangle m_currentImageArea{};
  Report m_romImageHash;

  // Image transfer in progress.
  uint8_t m_imageEncoding = 0;
  Protocol::Rectangle m_imageArea{};
  std::vector<uint8_t> m_imageData;
  size_t m_imageLimit = 0;

  ScreenBuffer m_screen;
  bool m_havePrevious = false;
  int m_previousX = 0;
  int m_previousY = 0;
  uint16_t m_timeCount = 0;
  uint16_t m_sequence = 0;
  uint64_t m_reportsSent = 0;

  mutable std::mutex m_sinkMutex;
  ReportSink m_sink;

  std::thread m_penThread;
};

} // namespace Inkora::Skrib::Virtual
