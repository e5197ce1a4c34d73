// The dispatcher and the session manager in process, over a real channel
// whose both ends live in this test.
#include "ChannelErrors.hpp"
#include "IOResource.hpp"
#include "SessionManager.hpp"
#include "SessionManager_Dispatcher.hpp"
#include "support/Pipe.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace Inkora::skrib_capturo::server;
using namespace Inkora::capturo;
using namespace std::chrono_literals;

// Seventeen "block" messages each hold their handler on the condition variable until release is
// set. The test then expects the eighteenth message, "answer", to be handled anyway, so it must
// run on a thread other than the seventeen blocked ones.
TEST(ServerDispatcher, BlockedCallsNeverStarveTheNextMessage) {
  MessageQueue queue;
  std::mutex mutex;
  std::condition_variable changed;
  int blocked = 0;
  bool release = false;
  bool answered = false;
  {
    SessionManager_Dispatcher dispatcher(
        [&](const std::string& message) {
          std::unique_lock<std::mutex> lock(mutex);
          if (message == "answer") {
            answered = true;
            changed.notify_all();
            return;
          }
          ++blocked;
          changed.notify_all();
          // The wait gives up the mutex, so the test thread and the other handlers can still take
          // it while this call stays blocked.
          changed.wait(lock, [&] { return release; });
        },
        queue);
    for (int i = 0; i < 17; ++i)
      queue.push_back(std::string("block"));
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return blocked == 17; }));
    }
    // With 17 handlers busy, the pool is expected to have grown to at least 26 threads.
    EXPECT_GE(dispatcher.poolCapacity(), 26);
    queue.push_back(std::string("answer"));
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return answered; }));
      // Release is set and signalled before the dispatcher leaves scope at the closing brace;
      // otherwise its destruction would wait on handlers that never wake.
      release = true;
      changed.notify_all();
    }
  }
}

TEST(ServerDispatcher, IdleDispatcherEndsWithinAPoll) {
  MessageQueue queue;
  auto dispatcher = std::make_unique<SessionManager_Dispatcher>([](const std::string&) {}, queue);
  // The pause lets the worker reach its idle wait first, so the time measured is shutdown from
  // that state.
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  dispatcher.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(ServerDispatcher, ChannelEndReportedOnce) {
  MessageQueue queue;
  std::atomic<int> closed{0};
  SessionManager_Dispatcher dispatcher([](const std::string&) {}, queue, [&] { ++closed; });
  // An exception in the queue stands for the end of the channel, and the close callback must then
  // run exactly once. The loop polls for up to 100 x 20 ms = 2 s.
  queue.push_back(std::make_exception_ptr(InvalidStateError("closed")));
  for (int i = 0; i < 100 && closed == 0; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(closed, 1);
}

TEST(ServerSessionManager, ListeningPageStaysAliveAndIdlePageExpires) {
  IOResource service;
  ASSERT_TRUE(service.create(""));
  auto server = std::make_unique<IOResource>();
  ASSERT_TRUE(server->load(service.getName()));
  // The idle limit is two seconds: page 2 gets nothing and should expire, while page 1 gets an
  // event every 500 ms.
  SessionManager manager(std::move(server), std::chrono::seconds(2));

  // Both pages exist; one receives events every half second, one is idle.
  const auto listening = manager.getSession(1);
  manager.getSession(2);
  std::atomic<bool> stop{false};
  std::thread events([&] {
    while (!stop) {
      listening->sendToPage(R"({"data":{},"stream":1})");
      std::this_thread::sleep_for(500ms);
    }
  });
  bool idleExpired = false;
  const auto deadline = std::chrono::steady_clock::now() + 6s;
  while (std::chrono::steady_clock::now() < deadline && !idleExpired) {
    std::string text;
    // Each wait lasts at most 200 ms, so the 6 s deadline is checked often; a notice for page 1 at
    // any point fails the test.
    if (service.getQueue().wait_until_pop(text, std::chrono::steady_clock::now() + 200ms) == std::cv_status::timeout)
      continue;
    EXPECT_NE(text, "expired1;");
    idleExpired = text == "expired2;";
  }
  EXPECT_TRUE(idleExpired);
  // 2.5 s is longer than the limit, so page 1 would have expired by now if sending to it did not
  // count as activity.
  std::this_thread::sleep_for(2500ms);
  stop = true;
  events.join();
  EXPECT_EQ(manager.sessionCount(), 1u);
  EXPECT_FALSE(listening->isExpired());
}

TEST(ServerSessionManager, ChannelWithoutHalvesRefused) {
  try {
    SessionManager manager(std::make_unique<IOResource>());
    FAIL();
  } catch (const InvalidStateError& e) {
    EXPECT_STREQ(e.what(), "IOResource::getQueue: invalid IOResource object");
  }
}

// The service side stops taking messages (its process is stopped): a page
// whose messages pile up beyond its share is closed, while another page of
// the same channel goes on.
TEST(ServerSessionManager, APageThatFallsBehindIsClosedAndTheOthersGoOn) {
  InkoraTest::Pipe names;
  // The child creates the service end, writes its name and a newline into the pipe, and sleeps in
  // pause until killed. The parent reads the name byte by byte up to the newline.
  const pid_t service = fork();
  if (service == 0) {
    IOResource owner;
    if (!owner.create(""))
      _exit(1);
    const std::string name = owner.getName() + "\n";
    if (write(names.writeEnd.get(), name.data(), name.size()) != static_cast<ssize_t>(name.size()))
      _exit(2);
    for (;;)
      pause();
  }
  names.writeEnd.close();
  std::string name;
  char c;
  while (read(names.readEnd.get(), &c, 1) == 1 && c != '\n')
    name += c;
  auto server = std::make_unique<IOResource>();
  ASSERT_TRUE(server->load(name));
  // Stopping the child means nothing drains the channel, so replies to the pages pile up.
  kill(service, SIGSTOP);
  {
    SessionManager manager(std::move(server), std::chrono::seconds(60));
    const auto slow = manager.getSession(1);
    const auto other = manager.getSession(2);
    const std::string reply(size_t{1} << 20, 'r');
    size_t sent = 0;
    // At most 200 replies of 1 MiB are sent. The slow page should be closed before that, while the
    // other page stays open and still takes one more.
    for (; sent < 200 && !slow->isExpired(); ++sent)
      slow->sendToPage(reply);
    EXPECT_TRUE(slow->isExpired()) << sent << " MiB taken";
    EXPECT_FALSE(other->isExpired());
    EXPECT_NO_THROW(other->sendToPage(reply));
    EXPECT_FALSE(other->isExpired());
  }
  kill(service, SIGKILL);
  waitpid(service, nullptr, 0);
}
