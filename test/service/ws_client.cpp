// A page of another user for the service tests: switches to the given uid
// before it connects, then follows commands on standard input, one answer
// line each:
//   open            -> "open" or "refused STATUS"
//   send TEXT       -> "ok"            (one text frame)
//   recv            -> "msg TEXT", "<closed>" or "<timeout>"
//   shm NAME        -> "opened" or "errno N" (open /dev/shm/NAME for writing)
//   close           -> "ok"
#include "WsClient.hpp"

#include <Inkora/Linux/unique_fd.hpp>

#include <Poco/Net/SSLManager.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
  const auto uid = static_cast<uid_t>(std::stoul(argv[2]));
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
    return 3;
  Poco::Net::initializeSSL();
  std::unique_ptr<ServiceTest::WsClient> client;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "open") {
      client = std::make_unique<ServiceTest::WsClient>(port);
      std::cout << (client->open() ? std::string("open") : "refused " + std::to_string(client->status)) << std::endl;
    } else if (command == "send") {
      client->send(argument);
      std::cout << "ok" << std::endl;
    } else if (command == "recv") {
      const std::string message = client->receive();
      std::cout << (message[0] == '<' ? message : "msg " + message) << std::endl;
    } else if (command == "shm") {
      const Inkora::unique_fd fd(shm_open(argument.c_str(), O_RDWR, 0), std::nothrow);
      std::cout << (fd ? std::string("opened") : "errno " + std::to_string(errno)) << std::endl;
    } else if (command == "close") {
      client->close();
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  Poco::Net::uninitializeSSL();
  return 0;
}
