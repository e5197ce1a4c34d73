/*
 * Supports the C interface: a per-thread last error written by fail() and read by
 * Inkora_getException, the mapping of C++ exceptions to result codes, the process-wide handle
 * registry and malloc copies that Inkora_free releases. A Notifier runs its action on its own
 * thread once per semaphore post, so a poke only has to post. fail() returns its result so callers
 * can write return fail(...).
 */
#include "CApi.hpp"

#include <Inkora/Skrib/SerialProtocol.hpp>

#include <cstdlib>
#include <system_error>

namespace Inkora::CApi {

namespace {

struct LastException {
  int code = 0;
  std::string message;
  bool set = false;
};
// thread_local: each thread reads back only the error of its own last failing call.
thread_local LastException lastException;

} // namespace

Notifier::Notifier(std::function<void()> action) : m_action(std::move(action)) {
  ::sem_init(&m_semaphore, 0, 0);
  m_thread = std::thread([this] {
    for (;;) {
      // A non-zero return, such as after an interrupted wait, is retried until a post is really
      // taken.
      while (::sem_wait(&m_semaphore) != 0) {
      }
      if (m_stop)
        return;
      try {
        m_action();
      } catch (...) {
        // A wake-up that cannot be delivered (no interface any more) is dropped.
      }
    }
  });
}

Notifier::~Notifier() {
  // m_stop is set before the post so the thread sees it on that wake-up; the join comes before
  // sem_destroy because the thread waits on the semaphore.
  m_stop = true;
  ::sem_post(&m_semaphore);
  m_thread.join();
  ::sem_destroy(&m_semaphore);
}

HandleRegistry& handles() {
  // A function-local static, built on first use and shared by every thread.
  static HandleRegistry registry;
  return registry;
}

void registerHandle(const void* handle) { handles().add(handle); }

bool unregisterHandle(const void* handle) { return handles().remove(handle); }

bool isRegistered(const void* handle) { return handles().contains(handle); }

int fail(int result, int exceptionCode, const std::string& message) {
  // Assigning the message can throw on allocation failure; that is swallowed so the result is
  // still returned.
  try {
    lastException.code = exceptionCode;
    lastException.message = message;
    lastException.set = true;
  } catch (...) {
  }
  return result;
}

void clearException() noexcept {
  lastException.code = 0;
  lastException.message.clear();
  lastException.set = false;
}

// Must be called while an exception is being handled, since it rethrows it; catch clauses are
// tried in order, so a more specific type must come before its base.
int failFromException() noexcept {
  using Skrib::Interface;
  try {
    throw;
  } catch (const Skrib::Tablet::not_supported_error& e) {
    return fail(Inkora_Return_Unsupported, Inkora_Return_Unsupported, e.what());
  } catch (const Interface::not_connected_error& e) {
    return fail(Inkora_Return_Exception_not_connected, Inkora_Return_Exception_not_connected, e.what());
  } catch (const Interface::device_removed_error& e) {
    return fail(Inkora_Return_Exception_device_removed, Inkora_Return_Exception_device_removed, e.what());
  } catch (const Interface::write_not_supported_error& e) {
    return fail(Inkora_Return_Exception_write_not_supported, Inkora_Return_Exception_write_not_supported, e.what());
  } catch (const Interface::io_error& e) {
    return fail(Inkora_Return_Exception_io, Inkora_Return_Exception_io, e.what());
  } catch (const Interface::timeout_error& e) {
    return fail(Inkora_Return_Exception_timeout, Inkora_Return_Exception_timeout, e.what());
  } catch (const Interface::set_error& e) {
    // set_error and send_error carry their own value as the exception code.
    return fail(Inkora_Return_Exception_set, e.value(), e.what());
  } catch (const Interface::send_error& e) {
    return fail(Inkora_Return_Error, e.value(), e.what());
  } catch (const Skrib::runtime_error& e) { // crc_error and the messages of the SDK's own checks
    return fail(Inkora_Return_Error, Inkora_Return_Error, e.what());
  } catch (const std::system_error& e) {
    return fail(Inkora_Return_Exception_system_error, e.code().value(),
                std::string(e.code().category().name()) + ": " + e.what());
  } catch (const std::exception& e) {
    return fail(Inkora_Return_Exception_std, Inkora_Return_Exception_std, e.what());
  } catch (const char* text) {
    return fail(Inkora_Return_Error, Inkora_Return_Error, text ? text : "");
  } catch (...) {
    return fail(Inkora_Return_Exception_Unknown, Inkora_Return_Exception_Unknown, "unknown exception");
  }
}

// Returns null when malloc fails; callers check.
char* duplicate(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy)
    std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

} // namespace Inkora::CApi

using namespace Inkora::CApi;

extern "C" {

void Inkora_free(void* pointer) { std::free(pointer); }

// Does not call fail, so reading the last error does not overwrite it; *message is null when there
// is no message, otherwise a copy for Inkora_free.
int Inkora_getException(int* exceptionCode, void* reserved, char** message) {
  if (!exceptionCode || !message)
    return Inkora_Return_InvalidParameterNullPointer;
  if (reserved)
    return Inkora_Return_InvalidParameter;
  *exceptionCode = lastException.code;
  *message = lastException.message.empty() ? nullptr : duplicate(lastException.message);
  return Inkora_Return_Success;
}

} // extern "C"
