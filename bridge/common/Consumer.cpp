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
  m_thread = std::thread(&Consumer::receive_thread, this);
}

Consumer::~Consumer() {
  m_stop = true;
  m_interruptMutex.lock();
  if (m_sharedMemory)
    m_sharedMemory->interrupt();
  m_interruptMutex.unlock();
  m_thread.join();
}

void Consumer::releaseRegion() {
  std::lock_guard<std::mutex> lock(m_interruptMutex);
  m_sharedMemory.reset();
}

void Consumer::receive_thread() {
  Inkora::setThreadName("Consumer::receive_thread");
  std::string message;
  bool dropping = false;
  try {
    while (!m_stop) {
      MessageChunk chunk;
      if (!m_sharedMemory->read(chunk)) {
        if (m_sharedMemory->corrupted())
          throw InvalidStateError("shared memory corrupted");
        continue;
      }
      if (chunk.length > chunk.data.size())
        continue;
      if (!dropping && message.size() + chunk.length > MaxMessageSize) {
        LOG_ERROR("message longer than " << MaxMessageSize << " bytes dropped");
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
    releaseRegion();
    m_stop = true;
    m_queue.push_back(std::make_exception_ptr(InvalidStateError(e.what())));
  } catch (const InvalidStateError&) {
    releaseRegion();
    m_stop = true;
    m_queue.push_back(std::current_exception());
  } catch (...) {
    logException();
  }
}

} // namespace Inkora::capturo
