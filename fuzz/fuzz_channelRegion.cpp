// A channel region as a broken or hostile peer may leave it: the input
// overwrites parts of a fresh ring (indices, links, states, lengths, data,
// the closing flag) before this side reads and writes chunks. Every read
// must either yield a chunk inside the layout or give up; nothing outside
// the mapping may be touched. Each chunk's text, and the input itself, then
// goes through the message header parser.
#include "ChannelErrors.hpp"
#include "IOMessageHeader.hpp"
#include "SharedMemory.hpp"
#include "SharedRegion.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Inkora::capturo;
namespace R = Inkora::capturo::Region;

namespace {

void parseHeader(const std::string& text) {
  try {
    IOMessageHeader header;
    const size_t offset = header.parse(text);
    if (offset != std::string::npos && offset > text.size())
      __builtin_trap();
  } catch (const IOMessageError&) {
  }
}

// Applies patches of the form: 3 bytes offset (taken modulo the region's
// size), 1 byte count, then that many bytes. The lock and condition words
// are left alone: a peer holding them only makes this side time out.
void patch(uint8_t* view, const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i + 4 <= size) {
    const size_t offset = (size_t{data[i]} | size_t{data[i + 1]} << 8 | size_t{data[i + 2]} << 16) % R::Size;
    const size_t count = data[i + 3];
    i += 4;
    for (size_t k = 0; k < count && i < size; ++k, ++i) {
      const size_t at = offset + k;
      if (at >= R::Size)
        break;
      if (at >= R::MutexOffset && at < R::ClosingOffset)
        continue;
      view[at] = data[i];
    }
  }
}

bool nextReadWouldWait(const uint8_t* view) {
  const uint64_t index = R::load<uint64_t>(view, R::ReadIndexOffset);
  return index < R::SlotCount &&
         R::load<uint64_t>(view, index * R::SlotSize + R::SlotStateOffset) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parseHeader(std::string(reinterpret_cast<const char*>(data), size));

  // A region found corrupted stays unused, so it is made anew; otherwise the
  // fresh ring is copied back over the last run's (much faster than creating).
  static const std::string name = "fuzz" + std::to_string(::getpid());
  static std::unique_ptr<SharedMemory> owner;
  static std::vector<uint8_t> fresh;
  if (!owner || owner->corrupted()) {
    owner.reset();
    owner = std::make_unique<SharedMemory>(name, SharedMemory::Role::Create);
    if (!owner->isReady())
      return 0;
    fresh.assign(owner->view(), owner->view() + R::Size);
  } else {
    std::memcpy(owner->view(), fresh.data(), R::Size);
  }
  SharedMemory& region = *owner;
  patch(region.view(), data, size);

  MessageChunk chunk;
  for (int n = 0; n < 8 && !nextReadWouldWait(region.view()); ++n) {
    if (!region.read(chunk))
      break;
    if (chunk.length > chunk.data.size())
      __builtin_trap();
    parseHeader(std::string(reinterpret_cast<const char*>(chunk.data.data()), static_cast<size_t>(chunk.length)));
  }
  chunk.last = 1;
  chunk.length = 3;
  std::memcpy(chunk.data.data(), "1;x", 3);
  region.writeNoWait(chunk);
  return 0;
}
