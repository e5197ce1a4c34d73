/*
 * Thin front for an InterfaceImpl held through a shared pointer. interfaceQueue registers a
 * consumer queue in it, and the queue calls broadcast reports, exceptions and wake-ups to every
 * registered queue.
 */
#include <Inkora/Skrib/Interface.hpp>

namespace Inkora::Skrib {

Interface::Interface() : m_interfaceData(std::make_shared<InterfaceImpl>()) {}

Interface::~Interface() = default;

// By default no table of report lengths is given, and the array is left untouched.
bool Interface::getReportCountLengths(std::array<uint16_t, 256>&) const { return false; }

InterfaceQueue Interface::interfaceQueue() { return InterfaceQueue(m_interfaceData); }

void Interface::queueNotifyAll() { m_interfaceData->queueNotifyAll(); }

void Interface::queueSetPredicateAll(bool predicate) { m_interfaceData->queueSetPredicateAll(predicate); }

void Interface::queueReport(Report&& report) { m_interfaceData->queueReport(report, m_queueReport_debug); }

bool Interface::queueException(std::exception_ptr&& exception) noexcept {
  return m_interfaceData->queueException(exception);
}

void Interface::queueClear() { m_interfaceData->queueClear(); }

} // namespace Inkora::Skrib
