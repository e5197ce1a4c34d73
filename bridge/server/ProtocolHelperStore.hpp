#pragma once

#include "ProcessCall.hpp"
#include "StoreBase.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Inkora::skrib_capturo::server {

class Session;

/// "Inkora.Skrib.ProtocolHelper": status tests, picture conversion and
/// uploads (static). Owns the threads of the key generations it started and
/// waits for them when destroyed.
class ProtocolHelperStore : public StoreBase, public ProcessCall<ProtocolHelperStore> {
public:
  static constexpr const char* Name = "Inkora.Skrib.ProtocolHelper";
  /// Key generations of one session running at once.
  static constexpr size_t MaxKeyGenerations = 4;
  /// Longest "timeout" and "sleepBetweenRetries" accepted for a key
  /// generation, in ms (the session's end waits for the thread).
  static constexpr uint32_t MaxKeyTimeout = 10000;
  static constexpr uint32_t MaxKeySleep = 1000;
  /// Longest status wait of "writeRomImage" ("retries" times the sleep), in ms.
  static constexpr uint64_t MaxRomWait = 60000;

  explicit ProtocolHelperStore(Session& session) : m_session(session) {}
  ~ProtocolHelperStore() override;
  ProtocolHelperStore(const ProtocolHelperStore&) = delete;
  ProtocolHelperStore& operator=(const ProtocolHelperStore&) = delete;
  const char* className() const override { return Name; }
  static const Table& methods();

  /// "statusCode", "reportId", "opDirection": numbers.
  void statusCanSend(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "protocol": reference.
  void supportsEncryption(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "dhPrime": bytes (16).
  void supportsEncryption_DHprime(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "encodingFlag": number.
  void encodingFlagSupportsColor(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "idProduct", "encodingFlag": numbers.
  void simulateEncodingFlag(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "b64Data": image data; "offsetX", "offsetY", "bitmapWidth",
  /// "bitmapHeight": the part of the picture to use (a width or height of 0
  /// reaches the picture's edge); "screenWidth", "screenHeight",
  /// "encodingMode", "scale": numbers; "backgroundColor": bool; "clip":
  /// 8-bit number; "dataStore": bool.
  void resizeAndFlatten(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "b64Data": image data; "screenWidth", "screenHeight": numbers;
  /// "dataStore": bool.
  void flattenMonochrome(json::Object::Ptr& reply, const json::Object::Ptr& call);
  void flattenColor16(json::Object::Ptr& reply, const json::Object::Ptr& call);
  void flattenColor24(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// The data phase of an upload without status waits: "protocol",
  /// "encodingMode", "maxImageBlockSize", "imageData".
  void writeImageCommon(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "protocol", "romStartImageData", "maxImageBlockSize", "imageData",
  /// "retries", "sleepBetweenRetries" (ms).
  void writeRomImage(json::Object::Ptr& reply, const json::Object::Ptr& call);
  /// "protocol", "intf": references; "timeout", "sleepBetweenRetries": ms;
  /// "ticket2": the "ticket" of the later answer. Returns at once.
  void generateSymmetricKeyAndWaitForEncryptionStatus(json::Object::Ptr& reply, const json::Object::Ptr& call);

private:
  void flattenWith(json::Object::Ptr& reply, const json::Object::Ptr& call, int encodingMode);
  /// "data": the screen image as base64 (CR LF every 72 characters), or a
  /// new DataStore instance holding it when "dataStore" is true.
  void answerImage(json::Object::Ptr& reply, const json::Object::Ptr& call, const std::vector<uint8_t>& image);
  /// Joins the key generations that have ended.
  void reapWorkers();

  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  Session& m_session;
  std::mutex m_workersMutex;
  std::list<Worker> m_workers;
};

} // namespace Inkora::skrib_capturo::server
