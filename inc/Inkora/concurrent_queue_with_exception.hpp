// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace Inkora {

/// Thread-safe FIFO that can also hold one pending exception and a wake-up
/// flag. A pending exception is always taken before any queued value, and
/// each exception is thrown once.
template <class Container, class T>
class concurrent_queue_with_exception {
public:
  concurrent_queue_with_exception() = default;
  concurrent_queue_with_exception(const concurrent_queue_with_exception&) = delete;
  concurrent_queue_with_exception& operator=(const concurrent_queue_with_exception&) = delete;

  void push_back(T&& value) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_container.push_back(std::move(value));
    }
    m_cv.notify_all();
  }

  void push_back(const T& value) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_container.push_back(value);
    }
    m_cv.notify_all();
  }

  /// Stores `exception` as the pending exception, replacing one nobody has
  /// taken yet. Returns false only when storing failed.
  bool push_back(const std::exception_ptr& exception) noexcept {
    try {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exception = exception;
      }
      m_cv.notify_all();
      return true;
    } catch (...) {
      return false;
    }
  }

  /// Discards queued values and the pending exception, then wakes waiters.
  void clear() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_container.clear();
      m_exception = nullptr;
    }
    m_cv.notify_all();
  }

  void notify_one() { m_cv.notify_one(); }
  void notify_all() { m_cv.notify_all(); }

  /// True when no value is queued; a pending exception is not counted.
  bool empty() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_container.empty();
  }

  /// Never blocks: throws a pending exception, else moves the oldest value
  /// out and returns true; false when empty (`value` untouched).
  bool try_pop(T& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    throw_exception_if_set();
    return pop_front_if_not_empty(value);
  }

  /// Blocks until a value or an exception is there.
  void wait_pop(T& value) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_exception || !m_container.empty(); });
    throw_exception_if_set();
    pop_front_if_not_empty(value);
  }

  bool get_predicate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_predicate;
  }

  /// Sets the wake-up flag; wakes nobody.
  void set_predicate(bool predicate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_predicate = predicate;
  }

  /// Blocks until a value or an exception is there or the wake-up flag is
  /// set. Returns false when woken by the flag with nothing queued; the flag
  /// stays set.
  bool wait_pop_predicate(T& value) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_exception || !m_container.empty() || m_predicate; });
    throw_exception_if_set();
    return pop_front_if_not_empty(value);
  }

  /// Like `wait_pop` but gives up at `deadline`, returning `timeout` without
  /// looking at the queue again.
  template <class Clock, class Duration>
  std::cv_status wait_until_pop(T& value, const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_exception && m_container.empty()) {
      if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout)
        return std::cv_status::timeout;
    }
    throw_exception_if_set();
    pop_front_if_not_empty(value);
    return std::cv_status::no_timeout;
  }

private:
  // Both helpers expect m_mutex to be held.
  void throw_exception_if_set() {
    if (m_exception) {
      std::exception_ptr exception = std::move(m_exception);
      m_exception = nullptr;
      std::rethrow_exception(exception);
    }
  }

  bool pop_front_if_not_empty(T& value) {
    if (m_container.empty())
      return false;
    value = std::move(m_container.front());
    m_container.pop_front();
    return true;
  }

  std::condition_variable m_cv;
  std::mutex m_mutex;
  Container m_container;
  std::exception_ptr m_exception;
  bool m_predicate = false;
};

} // namespace Inkora
