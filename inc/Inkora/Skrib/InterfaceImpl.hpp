// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/Report.hpp>
#include <Inkora/concurrent_queue_with_exception.hpp>
#include <Inkora/noncopyable.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>

namespace Inkora::Skrib {

/// The registry of report queues behind one interface. Always held by
/// std::shared_ptr so that queue handles can outlive the interface.
class INKORA_API InterfaceImpl : Inkora::noncopyable {
public:
  using queue_type = Inkora::concurrent_queue_with_exception<std::deque<Report>, Report>;
  using shared_queue = std::shared_ptr<queue_type>;

  InterfaceImpl() = default;

  /// Creates a queue, appends it to the registry and returns it.
  shared_queue createInterfaceQueue();

  /// Unregisters the first registered queue equal to `queue`; the argument
  /// is only compared.
  void removeInterfaceQueue(shared_queue&& queue);

  /// Copies `report` into every registered queue, in registration order.
  /// `hook`, when set, sees the report and the number of queues.
  template <class Hook>
  void queueReport(const Report& report, const Hook& hook) {
    if (m_empty) {
      if (hook)
        hook(report, 0);
      return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (hook)
      hook(report, m_queues.size());
    for (auto& queue : m_queues)
      queue->push_back(report);
  }

  /// Hands `exception` to every registered queue and keeps it for queues
  /// registered later, until queueClear().
  bool queueException(const std::exception_ptr& exception) noexcept;
  /// Empties every queue and forgets a kept failure.
  void queueClear();
  void queueNotifyAll();
  void queueSetPredicateAll(bool predicate);

  /// Number of registered queues.
  std::size_t size() const;

private:
  template <class Function>
  void forEachQueue(Function&& function) {
    if (m_empty)
      return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& queue : m_queues)
      function(*queue);
  }

  std::atomic<bool> m_empty{true};
  mutable std::mutex m_mutex;
  std::list<shared_queue> m_queues;
  std::exception_ptr m_failure; // the transport's failure, for late queues
};

} // namespace Inkora::Skrib
