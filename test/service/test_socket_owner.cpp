// The owner of a loopback TCP connection's client end, from the kernel.
#include "SocketOwner.hpp"
#include "support/Pipe.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using Inkora::unique_fd;
using Inkora::skrib_capturo::service::SocketOwner;
using InkoraTest::Pipe;

namespace {

constexpr uid_t Nobody = 65534;

struct Listener {
  Listener() {
    fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd.get(), 4), 0);
    socklen_t length = sizeof address;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }

  // Accepts one connection; returns the accepted socket and the client port.
  unique_fd accept(uint16_t& clientPort) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    unique_fd accepted(::accept(fd.get(), reinterpret_cast<sockaddr*>(&peer), &length), std::nothrow);
    clientPort = ntohs(peer.sin_port);
    return accepted;
  }

  unique_fd fd;
  uint16_t port;
};

} // namespace

TEST(SocketOwner, TellsTheUserOfTheClientEndAndFailsClosed) {
  Listener listener;
  Pipe ready, release;
  const pid_t child = fork();
  if (child == 0) {
    // A client of another user: connect, say so, wait, close.
    if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)
      _exit(3);
    const unique_fd fd(socket(AF_INET, SOCK_STREAM, 0), std::nothrow);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      _exit(4);
    char byte = 1;
    if (write(ready.writeEnd.get(), &byte, 1) != 1 || read(release.readEnd.get(), &byte, 1) != 1)
      _exit(5);
    _exit(0); // the connection closes as the process ends
  }
  uint16_t clientPort = 0;
  const unique_fd accepted = listener.accept(clientPort);
  ASSERT_TRUE(accepted);
  char byte = 0;
  ASSERT_EQ(read(ready.readEnd.get(), &byte, 1), 1);

  EXPECT_EQ(SocketOwner::ownerOfClient("127.0.0.1", clientPort, "127.0.0.1", listener.port), Nobody);
  // The direction counts: the reversed tuple is the accepting end, this
  // process's. An unknown tuple has no owner.
  EXPECT_EQ(SocketOwner::ownerOfClient("127.0.0.1", listener.port, "127.0.0.1", clientPort), getuid());
  EXPECT_EQ(SocketOwner::ownerOfClient("127.0.0.1", static_cast<uint16_t>(clientPort + 1), "127.0.0.1", listener.port),
            std::nullopt);
  EXPECT_EQ(SocketOwner::ownerOfClient("::1", clientPort, "127.0.0.1", listener.port), std::nullopt);

  // Once the client has closed, its end is no longer ESTABLISHED (or has no
  // inode): never reported, in particular not as root.
  ASSERT_EQ(write(release.writeEnd.get(), &byte, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(SocketOwner::ownerOfClient("127.0.0.1", clientPort, "127.0.0.1", listener.port), std::nullopt);
}
