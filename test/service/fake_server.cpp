// A stand-in for inkoraSkrib_Server with the same command line
// ("--port BASE"), for the service tests. Every message "ID;PAYLOAD":
//   whoami        -> "ID;uid=U pid=P base=B id=ID"
//   to:N:TEXT     -> "N;TEXT"      (a hostile server writing to connection N)
//   expire:N      -> "expiredN;"   (closing connection N)
//   expired?N     -> "ID;yes" when "expiredN;" has arrived from the service, else "ID;no"
//   anything else -> "ID;PAYLOAD"  (echo)
// It ends when the service closes the channel.
#include "ChannelErrors.hpp"
#include "IOMessageHeader.hpp"
#include "IOResource.hpp"
#include "WaitProcessEvent.hpp"

#include <set>
#include <string>
#include <unistd.h>

using namespace Inkora::capturo;

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--port")
    return 13;
  const std::string base = argv[2];
  IOResource channel;
  if (!channel.load(base))
    return 3;
  WaitProcessEvent::signalEvent(base);
  std::set<uint64_t> expired;
  for (;;) {
    std::string message;
    try {
      channel.getQueue().wait_pop(message);
    } catch (const InvalidStateError&) {
      return 0;
    }
    IOMessageHeader header;
    size_t offset = 0;
    try {
      offset = header.parse(message);
    } catch (const IOMessageError&) {
      continue;
    }
    if (header.expired) {
      expired.insert(header.id);
      continue;
    }
    const std::string payload = message.substr(offset);
    try {
      if (payload == "whoami") {
        channel.send("uid=" + std::to_string(getuid()) + " pid=" + std::to_string(getpid()) + " base=" + base +
                         " id=" + std::to_string(header.id),
                     header.id, false);
      } else if (payload.rfind("to:", 0) == 0) {
        const size_t colon = payload.find(':', 3);
        channel.send(payload.substr(colon + 1), std::stoull(payload.substr(3, colon - 3)), false);
      } else if (payload.rfind("expire:", 0) == 0) {
        channel.send("", std::stoull(payload.substr(7)), true);
      } else if (payload.rfind("expired?", 0) == 0) {
        channel.send(expired.count(std::stoull(payload.substr(8))) ? "yes" : "no", header.id, false);
      } else {
        channel.send(payload, header.id, false);
      }
    } catch (const InvalidStateError&) {
      return 0;
    }
  }
}
