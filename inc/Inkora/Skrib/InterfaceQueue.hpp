// Member and virtual-function order in this header is part of the documented layout: do not reorder.
#pragma once

#include <Inkora/Export.h>

#include <Inkora/Skrib/InterfaceImpl.hpp>
#include <Inkora/Skrib/Report.hpp>
#include <Inkora/noncopyable.hpp>

#include <chrono>
#include <memory>

namespace Inkora::Skrib {

/// One consumer's report queue. It unregisters itself when destroyed and
/// stays safe to use after the interface is gone (it then receives nothing).
class INKORA_API InterfaceQueue : Inkora::noncopyable {
public:
  using shared_queue = InterfaceImpl::shared_queue;

  /// An empty handle: no registry, no queue.
  InterfaceQueue() noexcept = default;

  /// Registers a new queue with `interfaceData`.
  explicit InterfaceQueue(std::shared_ptr<InterfaceImpl>& interfaceData);

  InterfaceQueue(InterfaceQueue&& other) noexcept;
  InterfaceQueue& operator=(InterfaceQueue&& other);
  ~InterfaceQueue();

  void push_back(Report&& report) { queue().push_back(std::move(report)); }
  void push_back(const Report& report) { queue().push_back(report); }
  void clear() { queue().clear(); }
  bool empty() { return queue().empty(); }
  void notify_one() { queue().notify_one(); }
  void notify_all() { queue().notify_all(); }
  bool get_predicate() { return queue().get_predicate(); }
  void set_predicate(bool predicate) { queue().set_predicate(predicate); }

  bool try_getReport(Report& report) { return queue().try_pop(report); }
  void wait_getReport(Report& report) { queue().wait_pop(report); }
  bool wait_getReport_predicate(Report& report) { return queue().wait_pop_predicate(report); }

  template <class Clock, class Duration>
  bool wait_until_getReport(Report& report, const std::chrono::time_point<Clock, Duration>& deadline) {
    return queue().wait_until_pop(report, deadline) == std::cv_status::no_timeout;
  }

  /// True when this handle owns a queue.
  explicit operator bool() const noexcept { return static_cast<bool>(m_interfaceQueue); }

private:
  InterfaceImpl::queue_type& queue() const; // the inline members above call it: exported
  INKORA_LOCAL void unregister() noexcept;

  std::weak_ptr<InterfaceImpl> m_interfaceData;
  shared_queue m_interfaceQueue;
};

} // namespace Inkora::Skrib
