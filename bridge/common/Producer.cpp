#include "Producer.hpp"

#include "ChannelErrors.hpp"
#include "Logging.hpp"
#include "SharedRegion.hpp"

#include <Inkora/setThreadName.hpp>

#include <cstring>
#include <stdexcept>

namespace Inkora::capturo {

using namespace std::chrono_literals;

Producer::Producer(std::unique_ptr<SharedMemory> sharedMemory) : m_sharedMemory(std::move(sharedMemory)) {
  if (!m_sharedMemory)
    throw std::invalid_argument("Producer::Producer: empty std::unique_ptr<SharedMemory>");
  if (!m_sharedMemory->isReady())
    throw std::invalid_argument("Producer::Producer: SharedMemory not ready!");
  m_thread = std::thread(&Producer::send_thread, this);
}

Producer::~Producer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  m_thread.join();
  m_sharedMemory.reset();
}

void Producer::send(const std::string& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_sharedMemory && m_stop)
    throw InvalidStateError("");
  constexpr size_t ChunkSize = Region::DataSize;
  // While nothing waits in the queue, chunks go straight into the ring from
  // the caller's thread (saving a thread hand-off); the rest is queued for
  // the sending thread, which also waits for room.
  bool direct = m_queue.empty() && m_sharedMemory && !m_stop;
  size_t offset = 0;
  while (offset < message.size()) {
    MessageChunk chunk;
    chunk.length = std::min(ChunkSize, message.size() - offset);
    chunk.last = offset + chunk.length >= message.size() ? 1 : 0;
    std::memcpy(chunk.data.data(), message.data() + offset, static_cast<size_t>(chunk.length));
    offset += static_cast<size_t>(chunk.length);
    if (direct) {
      try {
        if (m_sharedMemory->writeNoWait(chunk))
          continue;
      } catch (const DestroySharedMemoryError&) {
        // the sending thread sees the closing and stops
      }
      direct = false;
    }
    m_queue.push_back(chunk);
  }
  if (!m_queue.empty()) {
    m_hasData = true;
    m_cv.notify_all();
  }
}

void Producer::send_thread() {
  Inkora::setThreadName("Producer::send_thread");
  std::unique_lock<std::mutex> lock(m_mutex);
  try {
    while (!m_stop) {
      if (!m_queue.empty()) {
        while (!m_queue.empty() && m_sharedMemory->write(m_queue.front()))
          m_queue.pop_front();
        m_hasData = false;
        if (m_queue.empty())
          continue;
      } else {
        Region::RegionLock regionLock(m_sharedMemory->view());
        if (regionLock.lockFor(10ms) && Region::load<uint8_t>(m_sharedMemory->view(), Region::ClosingOffset) != 0 &&
            !m_sharedMemory->isOwner())
          throw DestroySharedMemoryError();
      }
      if (m_sharedMemory->corrupted())
        throw InvalidStateError("shared memory corrupted");
      // Chunks waiting for room are retried every 10 ms; an idle producer
      // only looks for the owner's closing once a second.
      m_cv.wait_for(lock, m_queue.empty() ? 1000ms : 10ms, [this] { return m_stop || m_hasData; });
    }
  } catch (const DestroySharedMemoryError&) {
    m_sharedMemory.reset();
    m_stop = true;
  } catch (...) {
    logException();
    m_sharedMemory.reset();
    m_stop = true;
  }
}

} // namespace Inkora::capturo
