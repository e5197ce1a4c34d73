#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace InkoraTest {

/// Runs a function on its own thread; get() joins it and returns its result
/// or rethrows. Used instead of std::async, whose futex-based waits inside
/// the C++ library are invisible to ThreadSanitizer.
template <class T>
class Async {
public:
  template <class F>
  explicit Async(F&& function) : m_state(std::make_shared<State>()) {
    m_thread = std::thread([state = m_state, f = std::forward<F>(function)]() mutable {
      try {
        if constexpr (std::is_void_v<T>)
          f();
        else
          state->value.emplace(f());
      } catch (...) {
        state->error = std::current_exception();
      }
      state->done = true;
    });
  }
  Async(const Async&) = delete;
  Async& operator=(const Async&) = delete;
  ~Async() {
    if (m_thread.joinable())
      m_thread.join();
  }

  /// True when the function has finished within `timeout`.
  bool waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_state->done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_state->done;
  }

  T get() {
    m_thread.join();
    if (m_state->error)
      std::rethrow_exception(m_state->error);
    if constexpr (!std::is_void_v<T>)
      return std::move(*m_state->value);
  }

private:
  struct State {
    std::atomic<bool> done{false};
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
  };
  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

template <class F>
auto async(F&& function) {
  return std::make_unique<Async<std::invoke_result_t<F>>>(std::forward<F>(function));
}

} // namespace InkoraTest
