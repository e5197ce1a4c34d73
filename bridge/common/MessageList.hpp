#pragma once

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>

namespace Inkora::capturo {

/// The container behind a channel's message queue: a FIFO of strings that
/// counts the bytes it holds and refuses to hold more than `Limit`, so that
/// a peer that sends faster than this side reads cannot make it grow
/// without bound.
class MessageList {
public:
  /// Bytes of messages the list holds at most; each message also counts a
  /// fixed overhead, so a flood of empty messages is bounded too.
  static constexpr size_t Limit = size_t{128} << 20;
  static constexpr size_t EntryOverhead = 64;

  /// Thrown by push_back when the message would take the list past Limit;
  /// the list is unchanged.
  class FullError : public std::length_error {
  public:
    FullError() : std::length_error("channel message queue full") {}
  };

  void push_back(std::string&& message);
  void push_back(const std::string& message);
  std::string& front() { return m_entries.front().text; }
  void pop_front();
  bool empty() const { return m_entries.empty(); }
  void clear();
  /// The bytes counted for the messages held now.
  size_t bytes() const { return m_bytes; }

private:
  struct Entry {
    std::string text;
    size_t counted; // the text may be moved out before pop_front
  };
  size_t reserve(size_t size);

  std::deque<Entry> m_entries;
  size_t m_bytes = 0;
};

} // namespace Inkora::capturo
