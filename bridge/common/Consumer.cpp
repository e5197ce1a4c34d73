/*
 * Runs a thread that reads chunks from one shared memory region, joins them into whole messages
 * and pushes each finished message onto m_queue. Any failure ends the channel through end(), which
 * clears the queue, pushes the error and releases the region. The destructor and end() share
 * m_interruptMutex, so the destructor never interrupts a region that end() has just released.
 */
#include "Consumer.hpp"

#include "ChannelErrors.hpp"
#include "Logging.hpp"

#include <Inkora/setThreadName.hpp>

#include <stdexcept>

namespace Inkora::capturo {

Consumer::Consumer(std::unique_ptr<SharedMemory> sharedMemory) : m_sharedMemory(std::move(sharedMemory)) {
  if (!m_sharedMemory)
    throw std::invalid_argument("Consumer::Consumer: empty std::unique_ptr<SharedMemory>");
  if (!m_sharedMemory->isReady())
    throw std::invalid_argument("Consumer::Consumer: SharedMemory not ready!");
  m_name = m_sharedMemory->name();
  // The thread starts last because receive_thread uses both the checked region and m_name.
  m_thread = std::thread(&Consumer::receive_thread, this);
}

Consumer::~Consumer() {
  // m_stop is set before interrupt(), so the interrupted read returns, and the loop then sees the
  // flag and exits without reporting an error.
  m_stop = true;
  {
    std::lock_guard<std::mutex> lock(m_interruptMutex);
    if (m_sharedMemory)
      m_sharedMemory->interrupt();
  }
  m_thread.join();
}

void Consumer::end(const std::exception_ptr& error) {
  m_ended = true;
  m_stop = true;
  // Messages nobody will read any more are dropped with the channel; the
  // reader learns the end before the peer does.
  m_queue.clear();
  m_queue.push_back(error);
  // Releasing the region tells the peer (on the owner side) that the
  // channel is over.
  std::lock_guard<std::mutex> lock(m_interruptMutex);
  m_sharedMemory.reset();
}

void Consumer::receive_thread() {
  Inkora::setThreadName("Consumer::receive_thread");
  std::exception_ptr error;
  try {
    std::string message;
    bool dropping = false;
    while (!m_stop) {
      MessageChunk chunk;
      // A failed read can be an interrupt or an empty region; only corrupted() turns it into an
      // end of the channel.
      if (!m_sharedMemory->read(chunk)) {
        if (m_sharedMemory->corrupted())
          throw InvalidStateError("shared memory corrupted");
        continue;
      }
      if (chunk.length > chunk.data.size())
        continue;
      // For example, with MaxMessageSize 64 MiB, a message already holding 64 MiB plus a 1-byte
      // chunk frees what was gathered, and every further chunk is ignored until the last one,
      // which re-arms dropping for the next message.
      if (!dropping && message.size() + chunk.length > MaxMessageSize) {
        LOG_ERROR("channel " << m_name << ": message longer than " << MaxMessageSize << " bytes dropped");
        message.clear();
        message.shrink_to_fit();
        dropping = true;
      }
      if (!dropping)
        message.append(reinterpret_cast<const char*>(chunk.data.data()), static_cast<size_t>(chunk.length));
      if (chunk.last) {
        if (!dropping)
          m_queue.push_back(std::move(message));
        message.clear();
        dropping = false;
      }
    }
  } catch (const DestroySharedMemoryError& e) {
    LOG_DEBUG("channel " << m_name << ": closed by its owner");
    // Every ending is turned into an InvalidStateError for the queue's reader.
    error = std::make_exception_ptr(InvalidStateError(e.what()));
  } catch (const InvalidStateError& e) {
    LOG_ERROR("channel " << m_name << " ends: " << e.what());
    error = std::current_exception();
  } catch (const MessageList::FullError& e) {
    LOG_ERROR("channel " << m_name << " ends: more than " << MessageList::Limit
                         << " bytes of messages wait to be read (" << e.what() << ")");
    error = std::make_exception_ptr(InvalidStateError(e.what()));
  } catch (const std::exception& e) {
    logException();
    error = std::make_exception_ptr(InvalidStateError(e.what()));
  } catch (...) {
    logException();
    error = std::make_exception_ptr(InvalidStateError("channel receiver failed"));
  }
  try {
    // With no error the loop left through m_stop, so nothing is pushed.
    if (error)
      end(error);
  } catch (...) {
    // No exception may leave the thread function.
    logException();
  }
}

} // namespace Inkora::capturo
