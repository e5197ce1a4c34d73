#include "Producer.hpp"

#include "ChannelErrors.hpp"
#include "Logging.hpp"
#include "SharedRegion.hpp"

#include <Inkora/setThreadName.hpp>

#include <cstring>
#include <stdexcept>

namespace Inkora::capturo {

using namespace std::chrono_literals;

Producer::Producer(std::unique_ptr<SharedMemory> sharedMemory, EndHandler onEnd)
    : m_sharedMemory(std::move(sharedMemory)), m_onEnd(std::move(onEnd)) {
  if (!m_sharedMemory)
    throw std::invalid_argument("Producer::Producer: empty std::unique_ptr<SharedMemory>");
  if (!m_sharedMemory->isReady())
    throw std::invalid_argument("Producer::Producer: SharedMemory not ready!");
  m_name = m_sharedMemory->name();
  m_thread = std::thread(&Producer::send_thread, this);
}

Producer::~Producer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    if (m_sharedMemory)
      m_sharedMemory->interrupt();
  }
  m_cv.notify_all();
  m_thread.join();
  m_sharedMemory.reset();
}

void Producer::end(const std::exception_ptr& error) {
  if (m_endError)
    return;
  m_endError = error;
  m_stop = true;
  m_queue.clear();
  m_queue.shrink_to_fit();
  m_pendingBytes = 0;
  m_pendingByConnection.clear();
  m_cv.notify_all();
  if (m_onEnd) {
    try {
      m_onEnd(error);
    } catch (...) {
      logException();
    }
  }
  // Releasing the region tells the peer (on the owner side) that the
  // channel is over; the reader above knows first.
  m_sharedMemory.reset();
}

void Producer::throwEnded() {
  if (m_endError)
    std::rethrow_exception(m_endError);
  throw InvalidStateError("");
}

void Producer::send(const std::string& message, uint64_t connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_sharedMemory || m_stop)
    throwEnded();
  constexpr size_t ChunkSize = Region::DataSize;
  const size_t chunks = (message.size() + ChunkSize - 1) / ChunkSize;
  if (connection != 0) {
    const auto waiting = m_pendingByConnection.find(connection);
    if (waiting != m_pendingByConnection.end() &&
        waiting->second + chunks * sizeof(MessageChunk) > MaxPendingBytesPerConnection)
      throw SendQueueFullError(connection);
  }
  // While nothing waits in the queue, chunks go straight into the ring from
  // the caller's thread (saving a thread hand-off); the rest is queued for
  // the sending thread, which also waits for room.
  bool direct = m_queue.empty();
  bool checked = false;
  size_t offset = 0;
  while (offset < message.size()) {
    MessageChunk chunk;
    chunk.length = std::min(ChunkSize, message.size() - offset);
    chunk.last = offset + chunk.length >= message.size() ? 1 : 0;
    std::memcpy(chunk.data.data(), message.data() + offset, static_cast<size_t>(chunk.length));
    const size_t written = offset / ChunkSize; // chunks of this message already in the ring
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
    // Everything still to go must fit: checked before anything is queued,
    // so a refused message leaves no partial tail behind.
    if (!checked && m_pendingBytes + (chunks - written) * sizeof(MessageChunk) > MaxPendingBytes) {
      LOG_ERROR("channel " << m_name << " ends: more than " << MaxPendingBytes
                           << " bytes wait to be sent; the peer does not read");
      end(std::make_exception_ptr(InvalidStateError("channel send queue full")));
      throwEnded();
    }
    checked = true;
    m_queue.push_back({chunk, connection});
    m_pendingBytes += sizeof(MessageChunk);
    if (connection != 0)
      m_pendingByConnection[connection] += sizeof(MessageChunk);
  }
  if (!m_queue.empty()) {
    m_hasData = true;
    m_cv.notify_all();
  }
}

size_t Producer::pendingBytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingBytes;
}

void Producer::send_thread() {
  Inkora::setThreadName("Producer::send_thread");
  std::unique_lock<std::mutex> lock(m_mutex);
  std::exception_ptr error;
  try {
    while (!m_stop) {
      if (!m_queue.empty()) {
        while (!m_queue.empty() && m_sharedMemory->write(m_queue.front().chunk)) {
          if (const uint64_t connection = m_queue.front().connection) {
            const auto waiting = m_pendingByConnection.find(connection);
            if ((waiting->second -= sizeof(MessageChunk)) == 0)
              m_pendingByConnection.erase(waiting);
          }
          m_queue.pop_front();
          m_pendingBytes -= sizeof(MessageChunk);
        }
        m_hasData = false;
        if (m_queue.empty())
          continue;
      } else if (m_sharedMemory->closedByOwner()) {
        throw DestroySharedMemoryError();
      }
      if (m_sharedMemory->corrupted())
        throw InvalidStateError("shared memory corrupted");
      // Chunks waiting for room are retried every 10 ms; an idle producer
      // only looks for the owner's closing once a second.
      m_cv.wait_for(lock, m_queue.empty() ? 1000ms : 10ms, [this] { return m_stop || m_hasData; });
    }
  } catch (const DestroySharedMemoryError& e) {
    LOG_DEBUG("channel " << m_name << ": closed by its owner");
    error = std::make_exception_ptr(InvalidStateError(e.what()));
  } catch (const InvalidStateError& e) {
    LOG_ERROR("channel " << m_name << " ends: " << e.what());
    error = std::current_exception();
  } catch (const std::exception& e) {
    logException();
    error = std::make_exception_ptr(InvalidStateError(e.what()));
  } catch (...) {
    logException();
    error = std::make_exception_ptr(InvalidStateError("channel sender failed"));
  }
  try {
    if (error)
      end(error);
  } catch (...) {
    logException();
  }
}

} // namespace Inkora::capturo
