#include "FrameAssembler.hpp"

namespace Inkora::capturo {

void FrameAssembler::restart() {
  m_message.clear();
  if (m_message.capacity() > 65536)
    m_message.shrink_to_fit(); // a big message does not pin its memory
  m_firstFrame = true;
  m_forward = false;
}

FrameAssembler::Result FrameAssembler::addFrame(const char* data, size_t size, int flags) {
  Result result;
  result.opcode = flags & OpcodeMask;
  if (size == 0 && flags == 0) {
    result.action = Action::Unexpected; // the peer shut the connection down
    return result;
  }
  if (result.opcode >= OpcodeClose) {
    // Control frames may arrive between the frames of a message and never
    // belong to it.
    switch (result.opcode) {
    case OpcodeClose:
      result.action = Action::Close;
      break;
    case OpcodePing:
      result.action = Action::Ping;
      result.message.assign(data, size);
      break;
    case OpcodePong:
      result.action = Action::Pong;
      break;
    default:
      result.action = Action::Unexpected;
    }
    return result;
  }
  if (m_firstFrame) {
    m_firstFrame = false;
    m_forward = size > 0 && data[0] == '1';
    if (m_forward) {
      if (size - 1 > m_maxMessageSize) {
        restart();
        result.action = Action::TooLarge;
        return result;
      }
      m_message.assign(data + 1, size - 1);
    }
  } else if (m_forward) {
    if (size > m_maxMessageSize - m_message.size()) {
      restart();
      result.action = Action::TooLarge;
      return result;
    }
    m_message.append(data, size);
  }
  if (flags & FlagFin) {
    if (m_forward) {
      result.action = Action::Forward;
      result.message = std::move(m_message);
    }
    restart();
  }
  return result;
}

} // namespace Inkora::capturo
