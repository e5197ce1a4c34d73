/*
 * Keeps a FIFO of strings with a running byte count. Each push calls reserve, which checks the
 * message plus EntryOverhead against Limit before anything changes, and pop_front subtracts the
 * amount stored with that entry.
 */
#include "MessageList.hpp"

namespace Inkora::capturo {

// A 100-byte message counts 164; testing size first means a wrapped sum is never compared.
size_t MessageList::reserve(size_t size) {
  const size_t counted = size + EntryOverhead;
  if (size > Limit || m_bytes + counted > Limit)
    throw FullError();
  return counted;
}

void MessageList::push_back(std::string&& message) {
  const size_t counted = reserve(message.size());
  m_entries.push_back(Entry{std::move(message), counted});
  m_bytes += counted;
}

void MessageList::push_back(const std::string& message) {
  const size_t counted = reserve(message.size());
  m_entries.push_back(Entry{message, counted});
  m_bytes += counted;
}

void MessageList::pop_front() {
  m_bytes -= m_entries.front().counted;
  m_entries.pop_front();
}

void MessageList::clear() {
  m_entries.clear();
  m_bytes = 0;
}

} // namespace Inkora::capturo
