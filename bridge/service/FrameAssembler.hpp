#pragma once

#include <cstddef>
#include <string>

namespace Inkora::capturo {

/// Turns the frames of one WebSocket into messages. A message whose first
/// frame starts with the marker "1" is forwarded (without the marker) once
/// its final frame has arrived; other messages are dropped without being
/// kept. Continuation frames are joined up to a bound. Control frames are
/// never part of a message.
class FrameAssembler {
public:
  enum class Action {
    Continue,   ///< nothing to do, receive the next frame
    Forward,    ///< `message` is complete and marked: hand it on
    Ping,       ///< answer with a pong carrying `message`
    Pong,       ///< a pong: ignored
    Close,      ///< the peer closes: end the session
    Unexpected, ///< the connection ended or an unknown control frame: end
    TooLarge    ///< the message exceeds the bound: end the session
  };

  struct Result {
    Action action = Action::Continue;
    std::string message;
    int opcode = 0;
  };

  static constexpr int FlagFin = 0x80;
  static constexpr int OpcodeMask = 0x0F;
  static constexpr int OpcodeClose = 0x8;
  static constexpr int OpcodePing = 0x9;
  static constexpr int OpcodePong = 0xA;

  explicit FrameAssembler(size_t maxMessageSize) : m_maxMessageSize(maxMessageSize) {}

  /// One received frame: `size` payload bytes (as the WebSocket library
  /// returned them; 0 with flags 0 means the peer has gone) and its flags.
  Result addFrame(const char* data, size_t size, int flags);

  /// Bytes of the message being assembled.
  size_t pendingSize() const { return m_message.size(); }

private:
  void restart();

  size_t m_maxMessageSize;
  std::string m_message;
  bool m_firstFrame = true;
  bool m_forward = false;
};

} // namespace Inkora::capturo
