/*
 * Serves the ProtocolHelper calls of a page: each handler reads its parameters from the call,
 * checks them against fixed limits, runs the SDK helper and sets the reply's "data". Picture calls
 * decode the page's image, optionally crop it, convert it to screen data and answer in base64 or
 * as a data store instance. Uploads drive a protocol instance block by block or through the SDK's
 * ROM helper. Key generation runs on a worker thread tracked in m_workers under m_workersMutex,
 * and it answers later with a separate message carrying the call's "ticket2".
 */
#include "ProtocolHelperStore.hpp"

#include "Base64.hpp"
#include "ImageData.hpp"
#include "Logging.hpp"
#include "Picture.hpp"
#include "Records.hpp"
#include "Session.hpp"

#include <Inkora/Skrib/ProtocolHelper.hpp>
#include <Inkora/Skrib/ProtocolHelperImage.hpp>
#include <Inkora/setThreadName.hpp>

#include <QRect>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace Inkora::skrib_capturo::server {

namespace {

using Protocol = Skrib::Protocol;
namespace PH = Skrib::ProtocolHelper;

// Selectors passed to flattenWith to choose its converter; any other value falls through to the
// 24-bit colour converter.
constexpr int FlattenMonochrome = -1;
constexpr int FlattenColor16 = -2;
constexpr int FlattenColor24 = -3;

/// Runs a picture conversion; the converters report failures as a bare C
/// string, which becomes an exception with that text.
template <class Convert> std::vector<uint8_t> converting(Convert convert) {
  try {
    return convert();
  } catch (const char* text) {
    throw std::runtime_error(text ? text : "Error flattening image");
  }
}

// Resolves the call's "protocol" reference to the Protocol instance held in the session's protocol
// store.
Protocol& protocolOf(Session& session, const json::Object::Ptr& call) {
  return session.protocols().getInstance(json::getParam<json::Object::Ptr>(call, "protocol"));
}

} // namespace

const ProtocolHelperStore::Table& ProtocolHelperStore::methods() {
  // A function-local static is built once, on first use, and shared by all calls; its
  // initialisation is thread-safe.
  static const Table table{
      {"statusCanSend", &ProtocolHelperStore::statusCanSend},
      {"supportsEncryption", &ProtocolHelperStore::supportsEncryption},
      {"supportsEncryption_DHprime", &ProtocolHelperStore::supportsEncryption_DHprime},
      {"encodingFlagSupportsColor", &ProtocolHelperStore::encodingFlagSupportsColor},
      {"simulateEncodingFlag", &ProtocolHelperStore::simulateEncodingFlag},
      {"resizeAndFlatten", &ProtocolHelperStore::resizeAndFlatten},
      {"flattenMonochrome", &ProtocolHelperStore::flattenMonochrome},
      {"flattenColor16", &ProtocolHelperStore::flattenColor16},
      {"flattenColor24", &ProtocolHelperStore::flattenColor24},
      {"writeImageCommon", &ProtocolHelperStore::writeImageCommon},
      {"writeRomImage", &ProtocolHelperStore::writeRomImage},
      {"generateSymmetricKeyAndWaitForEncryptionStatus",
       &ProtocolHelperStore::generateSymmetricKeyAndWaitForEncryptionStatus},
  };
  return table;
}

ProtocolHelperStore::~ProtocolHelperStore() {
  // Holding the mutex keeps new workers from being added while every thread is joined, so no key
  // generation outlives the store or the session it sends through.
  std::lock_guard<std::mutex> lock(m_workersMutex);
  for (Worker& worker : m_workers)
    if (worker.thread.joinable())
      worker.thread.join();
}

void ProtocolHelperStore::statusCanSend(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  const uint8_t statusCode = json::getParam<uint8_t>(call, "statusCode");
  const uint8_t reportId = json::getParam<uint8_t>(call, "reportId");
  const auto opDirection = static_cast<PH::OpDirection>(json::getParam<uint16_t>(call, "opDirection"));
  reply->set("data", PH::statusCanSend(statusCode, reportId, opDirection));
}

void ProtocolHelperStore::supportsEncryption(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  reply->set("data", PH::supportsEncryption(protocolOf(m_session, call)));
}

// bytesInto requires exactly the size of the prime's array; any other length fails before the SDK
// is called.
void ProtocolHelperStore::supportsEncryption_DHprime(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Protocol::DHprime prime{};
  json::bytesInto(json::get(call, "dhPrime"), prime);
  reply->set("data", PH::supportsEncryption_DHprime(prime));
}

void ProtocolHelperStore::encodingFlagSupportsColor(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  reply->set("data", PH::encodingFlagSupportsColor(json::getParam<uint8_t>(call, "encodingFlag")));
}

void ProtocolHelperStore::simulateEncodingFlag(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  const uint16_t idProduct = json::getParam<uint16_t>(call, "idProduct");
  const uint8_t encodingFlag = json::getParam<uint8_t>(call, "encodingFlag");
  reply->set("data", PH::simulateEncodingFlag(idProduct, encodingFlag));
}

void ProtocolHelperStore::answerImage(json::Object::Ptr& reply, const json::Object::Ptr& call,
                                      const std::vector<uint8_t>& image) {
  // Wraps the base64 text at 72 characters per line.
  std::string text = Base64::encode(image, 72);
  if (json::getParam<bool>(call, "dataStore"))
    reply->set("data", m_session.dataStore().addInstance(std::make_unique<std::string>(std::move(text))));
  else
    reply->set("data", std::move(text));
}

void ProtocolHelperStore::resizeAndFlatten(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  const uint16_t offsetX = json::getParam<uint16_t>(call, "offsetX");
  const uint16_t offsetY = json::getParam<uint16_t>(call, "offsetY");
  const uint16_t bitmapWidth = json::getParam<uint16_t>(call, "bitmapWidth");
  const uint16_t bitmapHeight = json::getParam<uint16_t>(call, "bitmapHeight");
  const uint16_t screenWidth = json::getParam<uint16_t>(call, "screenWidth");
  const uint16_t screenHeight = json::getParam<uint16_t>(call, "screenHeight");
  const auto encodingMode = static_cast<Protocol::EncodingMode>(json::getParam<uint8_t>(call, "encodingMode"));
  const int32_t scale = json::getParam<int32_t>(call, "scale");
  const bool backgroundColor = json::getParam<bool>(call, "backgroundColor");
  const uint8_t clip = json::getParam<uint8_t>(call, "clip");
  // Reading "dataStore" here makes a missing or non-boolean flag fail before the picture is
  // decoded and converted, not after the work is done.
  json::getParam<bool>(call, "dataStore"); // checked before the work
  Picture::checkTargetSize(screenWidth, screenHeight);
  QImage picture = Picture::decode(ImageData::read(m_session.dataStore(), call, "b64Data"));
  // The part of the picture to use.
  const int width = bitmapWidth ? bitmapWidth : picture.width() - offsetX;
  const int height = bitmapHeight ? bitmapHeight : picture.height() - offsetY;
  // Intersecting clips an area that overhangs the picture: offsetX 100 with bitmapWidth 1000 on an
  // 800-pixel-wide picture keeps 700 columns.
  const QRect area = QRect(offsetX, offsetY, std::max(width, 0), std::max(height, 0)).intersected(picture.rect());
  if (area.isEmpty())
    throw std::invalid_argument("bitmap area lies outside the picture");
  // The picture is only copied when part of it is cut away.
  if (area != picture.rect())
    picture = picture.copy(area);
  answerImage(reply, call, converting([&] {
                return PH::resizeAndFlatten(picture, screenWidth, screenHeight, encodingMode, scale,
                                            backgroundColor ? 1 : 0, clip);
              }));
}

// Shared body of the three flatten calls, with the same parameter checks and decoding; `converter`
// picks the SDK function.
void ProtocolHelperStore::flattenWith(json::Object::Ptr& reply, const json::Object::Ptr& call, int converter) {
  const uint16_t screenWidth = json::getParam<uint16_t>(call, "screenWidth");
  const uint16_t screenHeight = json::getParam<uint16_t>(call, "screenHeight");
  json::getParam<bool>(call, "dataStore"); // checked before the work
  Picture::checkTargetSize(screenWidth, screenHeight);
  const QImage picture = Picture::decode(ImageData::read(m_session.dataStore(), call, "b64Data"));
  answerImage(reply, call, converting([&] {
                switch (converter) {
                case FlattenMonochrome: return PH::flattenMonochrome(picture, screenWidth, screenHeight);
                case FlattenColor16: return PH::flattenColor16(picture, screenWidth, screenHeight);
                default: return PH::flattenColor24(picture, screenWidth, screenHeight);
                }
              }));
}

void ProtocolHelperStore::flattenMonochrome(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  flattenWith(reply, call, FlattenMonochrome);
}

void ProtocolHelperStore::flattenColor16(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  flattenWith(reply, call, FlattenColor16);
}

void ProtocolHelperStore::flattenColor24(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  flattenWith(reply, call, FlattenColor24);
}

void ProtocolHelperStore::writeImageCommon(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Protocol& protocol = protocolOf(m_session, call);
  const uint8_t encodingMode = json::getParam<uint8_t>(call, "encodingMode");
  const uint16_t maxImageBlockSize = json::getParam<uint16_t>(call, "maxImageBlockSize");
  const std::vector<uint8_t> data = ImageData::read(m_session.dataStore(), call, "imageData");
  // In bulk mode the whole image goes out in one write, without image data blocks.
  if (encodingMode & Protocol::EncodingMode_Bulk) {
    protocol->write(data.data(), data.size());
  } else if (!data.empty()) {
    // Checked before the first block goes out: blocks of 0 bytes would never
    // end, and no block holds more than ImageDataBlock's array.
    if (maxImageBlockSize == 0)
      throw std::invalid_argument("maxImageBlockSize must not be 0");
    Protocol::ImageDataBlock block;
    // The first block is the largest one, so testing min(size, maxImageBlockSize) once covers
    // every block before any is sent.
    if (std::min<size_t>(data.size(), maxImageBlockSize) > block.data.size())
      throw std::out_of_range("invalid array<T, N> subscript");
    // Each pass sends the next slice of at most maxImageBlockSize bytes and advances by that
    // block's length: 1000 bytes with a limit of 256 go out as blocks of 256, 256, 256 and 232.
    for (size_t offset = 0; offset < data.size(); offset += block.length) {
      block.length = static_cast<uint16_t>(std::min<size_t>(data.size() - offset, maxImageBlockSize));
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), block.length, block.data.begin());
      protocol.setImageDataBlock(block);
    }
  }
  // The end marker is sent in every mode, also for empty data, which sends no block at all.
  protocol.setEndImageData();
  reply->set("data", json::Var());
}

void ProtocolHelperStore::writeRomImage(json::Object::Ptr& reply, const json::Object::Ptr& call) {
  Protocol& protocol = protocolOf(m_session, call);
  const auto romStartImageData = records::getRecord<Protocol::RomStartImageData>(call, "romStartImageData");
  const uint16_t maxImageBlockSize = json::getParam<uint16_t>(call, "maxImageBlockSize");
  const uint32_t retries = json::getParam<uint32_t>(call, "retries");
  // The check below forms the product in 64 bits so that two large 32-bit values cannot wrap. It
  // also bounds retries alone, because a sleep of 0 makes the product 0. For example, 100 retries
  // of 500 ms give 50000 ms and pass, while 200 retries of 500 ms give 100000 ms and fail.
  const uint32_t sleepBetweenRetries = json::getParam<uint32_t>(call, "sleepBetweenRetries");
  // The call holds the session; its status waits stay bounded.
  if (uint64_t(retries) * sleepBetweenRetries > MaxRomWait || retries > MaxRomWait)
    throw std::invalid_argument("retries and sleepBetweenRetries wait longer than " +
                                std::to_string(MaxRomWait / 1000) + " s");
  const std::vector<uint8_t> data = ImageData::read(m_session.dataStore(), call, "imageData");
  // After the check retries is at most MaxRomWait (60000), so the cast to int keeps its value.
  PH::writeRomImage(protocol, romStartImageData, maxImageBlockSize, data.data(), data.size(),
                    static_cast<int>(retries), std::chrono::milliseconds(sleepBetweenRetries));
  reply->set("data", json::Var());
}

// Must run with m_workersMutex held. Joining a thread marked done blocks at most briefly, since
// setting done is the thread's last step.
void ProtocolHelperStore::reapWorkers() {
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    if (it->done) {
      it->thread.join();
      it = m_workers.erase(it);
    } else {
      ++it;
    }
  }
}

void ProtocolHelperStore::generateSymmetricKeyAndWaitForEncryptionStatus(json::Object::Ptr& reply,
                                                                          const json::Object::Ptr& call) {
  // The thread works on a copy of the protocol object: later calls that
  // rebind the instance do not reach it. Interfaces live as long as the
  // session, so its pointer stays valid.
  Protocol protocol = protocolOf(m_session, call);
  // The interface is only looked up to reject a bad "intf" reference; its pointer is not passed
  // on.
  if (!m_session.findInterface(json::getParam<json::Object::Ptr>(call, "intf")))
    throw std::invalid_argument("intf argument is not a Inkora.Skrib.UsbInterface or Inkora.Skrib.SerialInterface");
  const uint32_t timeout = json::getParam<uint32_t>(call, "timeout");
  const uint32_t sleepBetweenRetries = json::getParam<uint32_t>(call, "sleepBetweenRetries");
  if (timeout > MaxKeyTimeout)
    throw std::invalid_argument("timeout above " + std::to_string(MaxKeyTimeout) + " ms");
  if (sleepBetweenRetries > MaxKeySleep)
    throw std::invalid_argument("sleepBetweenRetries above " + std::to_string(MaxKeySleep) + " ms");
  // The status wait before the command lasts about "timeout" too.
  const int retries = sleepBetweenRetries ? static_cast<int>(timeout / sleepBetweenRetries) : 0;
  // The retry count comes from the division above: timeout 10000 with a sleep of 1000 gives 10
  // retries, and a sleep of 0 gives none. ticket2 is read here, before the lock, and the thread
  // keeps its own copy.
  const json::Var ticket2 = json::get(call, "ticket2");

  // The lock covers reaping, the count check and the thread's start, so concurrent calls cannot
  // both pass the MaxKeyGenerations limit.
  std::lock_guard<std::mutex> lock(m_workersMutex);
  reapWorkers();
  if (m_workers.size() >= MaxKeyGenerations)
    throw std::runtime_error("too many key generations in progress");
  // std::list keeps each Worker at a fixed address while other entries are added or erased, so the
  // thread can keep a reference to its own entry.
  Worker& worker = m_workers.emplace_back();
  try {
    // Captures protocol by value and is mutable so that the SDK helper can work on the thread's
    // own copy.
    worker.thread = std::thread([this, &worker, protocol, retries, sleepBetweenRetries, timeout, ticket2]() mutable {
      try {
        Inkora::setThreadName("keyGeneration");
        json::Object::Ptr message = new json::Object;
        try {
          const Protocol::EncryptionStatus status = PH::generateSymmetricKeyAndWaitForEncryptionStatus(
              protocol, retries, std::chrono::milliseconds(sleepBetweenRetries), std::chrono::milliseconds(timeout));
          message->set("data", records::toJson(status));
          message->set("success", true);
        } catch (...) {
          message->set("data", json::Var());
          message->set("success", false);
          message->set("error", Session::exceptionText());
        }
        // The page matches this separate message to its call by "ticket", since the call itself
        // was answered at once.
        message->set("ticket", ticket2);
        m_session.sendToPage(json::stringify(message));
      } catch (...) {
        try {
          LOG_ERROR("key generation: " << Session::exceptionText());
        } catch (...) {
        }
      }
      // Set last, so reapWorkers only joins threads that have finished their work.
      worker.done = true;
    });
  } catch (...) {
    // A thread that could not start leaves no entry behind, so the count of running generations
    // stays right.
    m_workers.pop_back();
    throw;
  }
  reply->set("data", json::Var());
}

} // namespace Inkora::skrib_capturo::server
