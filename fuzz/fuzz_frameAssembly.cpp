// Frames of one WebSocket as a page may send them: each record of the input
// is a flags byte, a length byte and that many payload bytes. The assembler
// must never keep more than its bound, forward only messages that began
// with the marker, and forward them byte for byte.
#include "FrameAssembler.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Inkora::capturo::FrameAssembler;
  constexpr size_t Bound = 300;
  FrameAssembler assembler(Bound);
  std::string expected; // the model: the marked message being assembled
  bool inMessage = false, marked = false;
  size_t offset = 0;
  while (offset + 2 <= size) {
    const int flags = data[offset];
    size_t length = data[offset + 1];
    offset += 2;
    if (length > size - offset)
      length = size - offset;
    const char* payload = reinterpret_cast<const char*>(data + offset);
    offset += length;
    const auto result = assembler.addFrame(payload, length, flags);
    if (assembler.pendingSize() > Bound)
      std::abort();
    const int opcode = flags & 0x0F;
    if ((length == 0 && flags == 0) || opcode >= 8) {
      if (result.action == FrameAssembler::Action::Forward)
        std::abort(); // control frames never complete a message
      if (result.action == FrameAssembler::Action::Unexpected || result.action == FrameAssembler::Action::Close)
        return 0;
      continue;
    }
    if (!inMessage) {
      inMessage = true;
      marked = length > 0 && payload[0] == '1';
      expected = marked ? std::string(payload + 1, length - 1) : std::string();
    } else if (marked) {
      expected.append(payload, length);
    }
    if (marked && expected.size() > Bound) {
      if (result.action != FrameAssembler::Action::TooLarge)
        std::abort();
      return 0;
    }
    if (flags & 0x80) {
      if (marked != (result.action == FrameAssembler::Action::Forward))
        std::abort();
      if (marked && result.message != expected)
        std::abort();
      inMessage = false;
    } else if (result.action != FrameAssembler::Action::Continue) {
      std::abort();
    }
  }
  return 0;
}
