#pragma once
// Private to the C interface: handle objects, the registry of live handles,
// and the mapping of C++ exceptions onto result codes.

#include "HandleRegistry.hpp"

#include <inkoraSkrib.h>

#include <Inkora/Skrib/Interface.hpp>
#include <Inkora/Skrib/Tablet.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <semaphore.h>
#include <string>
#include <thread>

namespace Inkora::CApi {

constexpr int MagicInterface = 0x49464331;
constexpr int MagicQueue = 0x51554531;
constexpr int MagicTablet = 0x54414231;

/// Runs `action` on its own thread whenever poke() is called; poke only
/// posts a semaphore, so it is safe in a signal handler.
class Notifier {
public:
  explicit Notifier(std::function<void()> action);
  ~Notifier();
  void poke() noexcept { ::sem_post(&m_semaphore); }

private:
  sem_t m_semaphore;
  std::atomic<bool> m_stop{false};
  std::function<void()> m_action;
  std::thread m_thread;
};

struct InterfaceHandle {
  volatile int magic = MagicInterface;
  std::unique_ptr<Skrib::Interface> intf;
  std::unique_ptr<Notifier> notifier;
};

struct QueueHandle {
  volatile int magic = MagicQueue;
  Skrib::InterfaceQueue queue;
};

struct TabletHandle {
  volatile int magic = MagicTablet;
  Skrib::Tablet tablet;
  std::unique_ptr<Notifier> notifier;
  TabletHandle(std::shared_ptr<Skrib::EncryptionHandler> h1, std::shared_ptr<Skrib::EncryptionHandler2> h2)
      : tablet(std::move(h1), std::move(h2)) {}
};

/// The live handles (one registry for the whole library).
HandleRegistry& handles();
void registerHandle(const void* handle);
/// False when the handle was not registered; waits for wake-ups using it.
bool unregisterHandle(const void* handle);
bool isRegistered(const void* handle);

template <class Handle>
Handle* lookup(void* handle, int magic) {
  if (!handle || !isRegistered(handle))
    return nullptr;
  auto* h = static_cast<Handle*>(handle);
  return h->magic == magic ? h : nullptr;
}

/// Records a failure for Inkora_getException and returns `result`.
int fail(int result, int exceptionCode, const std::string& message);
/// Maps the exception being handled onto a result code (and records it).
int failFromException() noexcept;
void clearException() noexcept;

/// Runs `body`, turning every exception into a result code. The details of
/// the last failure stay until the next failure on the thread.
template <class Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failFromException();
  }
}

/// A copy of `text` in memory released with Inkora_free.
char* duplicate(const std::string& text);

} // namespace Inkora::CApi
