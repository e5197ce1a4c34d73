/*
 * Sends one netlink sock_diag request for the exact TCP socket whose source is the client endpoint
 * and whose destination is the server endpoint, then reads one answer. The owner is accepted only
 * when the answer names that same socket, is ESTABLISHED and has an inode. Every other outcome
 * returns no value.
 */
#include "SocketOwner.hpp"

#include <Inkora/Linux/unique_fd.hpp>

#include "Logging.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Inkora::skrib_capturo::service {

namespace {

} // namespace

std::optional<uid_t> SocketOwner::ownerOfClient(const std::string& clientAddress, uint16_t clientPort,
                                                const std::string& serverAddress, uint16_t serverPort) {
  in_addr client{}, server{};
  if (::inet_pton(AF_INET, clientAddress.c_str(), &client) != 1 ||
      ::inet_pton(AF_INET, serverAddress.c_str(), &server) != 1) {
    LOG_ERROR("not an IPv4 connection: " << clientAddress << " -> " << serverAddress);
    return std::nullopt;
  }
  Inkora::unique_fd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG), std::nothrow);
  if (netlink.get() < 0) {
    LOG_ERROR("sock_diag socket failed: " << std::strerror(errno));
    return std::nullopt;
  }
  // A one-second receive timeout lets a missing answer end as a failed recv instead of blocking
  // the request.
  timeval timeout{1, 0};
  ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST; // one exact socket, no dump
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // All TCP states are requested; the state is checked on the answer instead.
  message.request.idiag_states = ~0u;
  // Ports and addresses go in network byte order. The client side is the source because the lookup
  // is for the browser's own socket.
  message.request.id.idiag_sport = htons(clientPort);
  message.request.id.idiag_dport = htons(serverPort);
  message.request.id.idiag_src[0] = client.s_addr;
  message.request.id.idiag_dst[0] = server.s_addr;
  // No cookie is given, so the socket is matched by its four-tuple alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // A sockaddr_nl with nl_pid 0 addresses the kernel.
  if (::sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    LOG_ERROR("sock_diag request failed: " << std::strerror(errno));
    return std::nullopt;
  }
  alignas(nlmsghdr) char buffer[8192];
  // Only the first message of the answer is read; an exact, non-dump request yields a single diag
  // message or an error.
  const ssize_t received = ::recv(netlink.get(), buffer, sizeof buffer, 0);
  if (received < static_cast<ssize_t>(sizeof(nlmsghdr))) {
    LOG_ERROR("sock_diag answer failed: " << (received < 0 ? std::strerror(errno) : "short"));
    return std::nullopt;
  }
  const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
  // An NLMSG_ERROR reply, such as when no socket matches, fails the type check.
  if (!NLMSG_OK(header, static_cast<unsigned>(received)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt; // NLMSG_ERROR: no such socket
  const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // The answer must repeat the requested four-tuple, so a reply about another socket is never
  // taken.
  if (diag->idiag_family != AF_INET || diag->id.idiag_sport != htons(clientPort) ||
      diag->id.idiag_dport != htons(serverPort) || diag->id.idiag_src[0] != client.s_addr ||
      diag->id.idiag_dst[0] != server.s_addr)
    return std::nullopt;
  // An inode of 0 means the socket is no longer attached to a file, such as after the client
  // closed it.
  if (diag->idiag_state != TCP_ESTABLISHED || diag->idiag_inode == 0)
    return std::nullopt;
  return static_cast<uid_t>(diag->idiag_uid);
}

} // namespace Inkora::skrib_capturo::service
