// Report queues: fan-out, exception order, wake-up flag, time-outs and
// lifetimes, with real threads where waiting is involved.
#include "support/RecordingInterface.hpp"

#include "support/Async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Inkora::Skrib::InterfaceQueue;
using InkoraTest::RecordingInterface;
using InkoraTest::Report;

namespace {

// A type of its own lets takeExceptionText catch only the injected errors, so any other exception
// escapes and fails the test.
struct Boom : std::runtime_error {
  explicit Boom(const char* what) : std::runtime_error(what) {}
};

std::exception_ptr boom(const char* what) { return std::make_exception_ptr(Boom(what)); }

// Returns the text of a Boom raised by try_getReport. If the call returns normally, it returns an
// empty string, whether or not a report was taken.
std::string takeExceptionText(InterfaceQueue& queue) {
  Report r;
  try {
    queue.try_getReport(r);
  } catch (const Boom& e) {
    return e.what();
  }
  return "";
}

} // namespace

TEST(Queues, ReportWithoutQueueIsDroppedAndHookSeesCountZero) {
  RecordingInterface intf;
  std::vector<std::pair<Report, size_t>> seen;
  // The hook receives each injected report together with the number of queues it was delivered to.
  intf.setDebugHook([&](const Report& r, size_t n) { seen.emplace_back(r, n); });
  intf.inject({1, 2, 3});
  ASSERT_EQ(seen.size(), 1u);
  // With no queue registered the count is 0. The report is not kept either, since the queue
  // registered next finds nothing.
  EXPECT_EQ(seen[0].second, 0u);

  auto queue = intf.interfaceQueue();
  Report r;
  EXPECT_FALSE(queue.try_getReport(r));
  intf.inject({4});
  EXPECT_EQ(seen.back().second, 1u);
  EXPECT_TRUE(queue.try_getReport(r));
  EXPECT_EQ(r, (Report{4}));
}

TEST(Queues, FanOutGivesEveryQueueItsOwnCopyInOrder) {
  RecordingInterface intf;
  auto a = intf.interfaceQueue();
  auto b = intf.interfaceQueue();
  for (uint8_t i = 0; i < 5; ++i)
    intf.inject({i, static_cast<uint8_t>(i * 2)});

  Report r;
  for (uint8_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(a.try_getReport(r));
    EXPECT_EQ(r, (Report{i, static_cast<uint8_t>(i * 2)}));
    r[1] = 0xFF; // changing a's copy must not affect b
  }
  EXPECT_FALSE(a.try_getReport(r));
  for (uint8_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(b.try_getReport(r));
    EXPECT_EQ(r, (Report{i, static_cast<uint8_t>(i * 2)}));
  }
}

TEST(Queues, ExceptionIsTakenBeforeQueuedReportsAndOnlyOnce) {
  RecordingInterface intf;
  auto queue = intf.interfaceQueue();
  intf.inject({1});
  intf.inject({2});
  intf.inject({3});
  // The exception is taken before the three reports queued earlier. Those reports then follow in
  // order, and the exception is not seen again.
  EXPECT_TRUE(intf.injectException(boom("first")));
  EXPECT_EQ(takeExceptionText(queue), "first");
  Report r;
  for (uint8_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(queue.try_getReport(r));
    EXPECT_EQ(r, Report{i});
  }
  EXPECT_FALSE(queue.try_getReport(r));
}

TEST(Queues, SecondExceptionReplacesFirstAndEveryQueueSeesItOnce) {
  RecordingInterface intf;
  auto a = intf.interfaceQueue();
  auto b = intf.interfaceQueue();
  intf.injectException(boom("first"));
  // The second injection replaces the first before anything is read, and each queue gets "second"
  // exactly once.
  intf.injectException(boom("second"));
  EXPECT_EQ(takeExceptionText(a), "second");
  EXPECT_EQ(takeExceptionText(a), "");
  EXPECT_EQ(takeExceptionText(b), "second");
}

// A failure while nobody listens is kept: every queue registered later gets
// it at once, until the queues are cleared (a new connection).
TEST(Queues, FailureReachesQueuesRegisteredLaterUntilCleared) {
  RecordingInterface intf;
  EXPECT_TRUE(intf.injectException(boom("nobody listens")));
  auto late = intf.interfaceQueue();
  Report r;
  const auto start = std::chrono::steady_clock::now();
  // A queue registered after the failure throws at once instead of waiting out the 5s deadline.
  EXPECT_ANY_THROW(late.wait_until_getReport(r, start + 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  auto later = intf.interfaceQueue();
  EXPECT_EQ(takeExceptionText(later), "nobody listens");
  EXPECT_EQ(takeExceptionText(late), ""); // once per queue

  auto early = intf.interfaceQueue();
  // A failure that reaches a listening queue is also kept for queues registered afterwards.
  intf.injectException(boom("second"));
  EXPECT_EQ(takeExceptionText(early), "second");
  auto afterSecond = intf.interfaceQueue();
  EXPECT_EQ(takeExceptionText(afterSecond), "second");

  // Clearing the queues drops the kept failure, so queues registered afterwards start clean.
  intf.clearQueues();
  auto afterClear = intf.interfaceQueue();
  EXPECT_EQ(takeExceptionText(afterClear), "");
}

TEST(Queues, TryGetOnEmptyQueueLeavesReportUnchanged) {
  RecordingInterface intf;
  auto queue = intf.interfaceQueue();
  Report r{9, 9};
  EXPECT_FALSE(queue.try_getReport(r));
  EXPECT_EQ(r, (Report{9, 9}));
}

TEST(Queues, WaitUntilWithPastDeadline) {
  RecordingInterface intf;
  auto queue = intf.interfaceQueue();
  Report r{7};
  const auto past = std::chrono::steady_clock::now() - 1s;
  // With a past deadline and nothing queued, the call returns false at once and leaves r
  // untouched. With reports queued it returns the oldest, {1}, without waiting.
  EXPECT_FALSE(queue.wait_until_getReport(r, past));
  EXPECT_EQ(r, Report{7});
  intf.inject({1});
  intf.inject({2});
  EXPECT_TRUE(queue.wait_until_getReport(r, past));
  EXPECT_EQ(r, Report{1});
}

TEST(Queues, WaitUntilTimesOutAndWakesForLateReport) {
  RecordingInterface intf;
  auto queue = intf.interfaceQueue();
  Report r;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.wait_until_getReport(r, start + 50ms));
  // A wait with nothing arriving lasts at least until its deadline.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  std::thread producer([&] {
    std::this_thread::sleep_for(20ms);
    intf.inject({42});
  });
  // The 10s deadline is far beyond the producer's 20ms delay, so the wait must end because of the
  // injected report.
  EXPECT_TRUE(queue.wait_until_getReport(r, std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(r, Report{42});
  producer.join();
}

TEST(Queues, WaitingConsumerReceivesExceptionFromAnotherThread) {
  RecordingInterface intf;
  auto queue = intf.interfaceQueue();
  // InkoraTest::async runs the consumer on another thread, and consumer->get() yields its returned
  // string.
  auto consumer = InkoraTest::async([&] {
    Report r;
    try {
      queue.wait_getReport(r);
    } catch (const Boom& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  });
  // The pause lets the consumer block in wait_getReport first, so the exception has to wake an
  // existing waiter.
  std::this_thread::sleep_for(20ms);
  intf.injectException(boom("device gone"));
  EXPECT_EQ(consumer->get(), "device gone");
}

TEST(Queues, PredicateReleasesBlockedConsumerWithoutError) {
  RecordingInterface intf;
  auto queue = intf.interfaceQueue();
  std::atomic<bool> waiting{false};
  auto consumer = InkoraTest::async([&] {
    Report r;
    waiting = true;
    return queue.wait_getReport_predicate(r);
  });
  // Spinning until the flag is set, and then sleeping, makes it likely that the consumer is
  // already blocked when the predicate is raised.
  while (!waiting)
    std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  intf.queueSetPredicateAll(true);
  intf.queueNotifyAll();
  // The raised predicate releases the waiter with false, with no report and no exception.
  EXPECT_FALSE(consumer->get());
  EXPECT_TRUE(queue.get_predicate()); // left set for the caller to clear

  // With a report queued the flag does not hide it.
  intf.inject({5});
  Report r;
  EXPECT_TRUE(queue.wait_getReport_predicate(r));
  EXPECT_EQ(r, Report{5});
  queue.set_predicate(false);
  EXPECT_FALSE(queue.get_predicate());
}

TEST(Queues, ClearDiscardsReportsAndExceptionAndWaiterKeepsWaiting) {
  RecordingInterface intf;
  auto queue = intf.interfaceQueue();
  // Clearing discards both the queued report and the pending exception.
  intf.inject({1});
  intf.injectException(boom("old"));
  intf.clearQueues();
  EXPECT_TRUE(queue.empty());
  Report r;
  EXPECT_FALSE(queue.try_getReport(r)); // no exception either

  std::atomic<bool> returned{false};
  std::thread consumer([&] {
    Report got;
    queue.wait_getReport(got);
    returned = true;
    EXPECT_EQ(got, Report{8});
  });
  std::this_thread::sleep_for(20ms);
  intf.clearQueues(); // wakes the consumer, which goes back to waiting
  std::this_thread::sleep_for(20ms);
  // The consumer is still blocked 20ms after the clear, so the clear did not make it return.
  EXPECT_FALSE(returned);
  intf.inject({8});
  consumer.join();
  EXPECT_TRUE(returned);
}

TEST(Queues, QueueHandleOutlivesInterface) {
  auto intf = std::make_unique<RecordingInterface>();
  auto queue = intf->interfaceQueue();
  intf->inject({1});
  // The handle keeps its queued report after the interface is destroyed.
  intf.reset();
  Report r;
  EXPECT_TRUE(queue.try_getReport(r));
  EXPECT_EQ(r, Report{1});
  EXPECT_FALSE(queue.try_getReport(r));
  // destroying the handle now must not touch the destroyed interface
}

TEST(Queues, MoveAssignmentUnregistersTheOldQueue) {
  RecordingInterface intf;
  std::vector<size_t> counts;
  intf.setDebugHook([&](const Report&, size_t n) { counts.push_back(n); });
  auto a = intf.interfaceQueue();
  auto b = intf.interfaceQueue();
  intf.inject({1});
  // Move assignment drops a's old queue, which held {1}, from the interface. So the first inject
  // reached 2 queues and the second only 1.
  a = std::move(b);
  intf.inject({2});
  ASSERT_EQ(counts, (std::vector<size_t>{2, 1}));
  Report r;
  EXPECT_TRUE(a.try_getReport(r)); // b's queue now lives in a
  EXPECT_EQ(r, Report{1});
  EXPECT_TRUE(a.try_getReport(r));
  EXPECT_EQ(r, Report{2});
  // The moved-from handle holds no queue and converts to false.
  EXPECT_FALSE(static_cast<bool>(b));

  // Move construction keeps the registration, so the next inject still counts exactly 1 queue.
  InterfaceQueue moved(std::move(a));
  intf.inject({3});
  EXPECT_EQ(counts.back(), 1u);
  EXPECT_TRUE(moved.try_getReport(r));
  EXPECT_EQ(r, Report{3});
}

TEST(Queues, EmptyHandleRefusesUse) {
  // A default-constructed handle has no queue behind it, so any read throws logic_error.
  InterfaceQueue empty;
  Report r;
  EXPECT_THROW(empty.try_getReport(r), std::logic_error);
}

TEST(Queues, PushBackOnHandleReachesOnlyThatQueue) {
  RecordingInterface intf;
  auto a = intf.interfaceQueue();
  auto b = intf.interfaceQueue();
  // push_back fills only this handle's queue and is not fanned out to b.
  a.push_back(Report{1});
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(b.empty());
  a.clear();
  EXPECT_TRUE(a.empty());
}

TEST(Queues, ConcurrentProducersConsumersAndRegistrations) {
  // A producer fans out while consumers register, read and drop queues; each
  // long-lived consumer must see an increasing sequence with no gaps.
  RecordingInterface intf;
  constexpr int Reports = 20000;
  std::vector<InterfaceQueue> queues;
  for (int i = 0; i < 3; ++i)
    queues.push_back(intf.interfaceQueue());

  std::atomic<bool> stop{false};
  // This thread keeps registering and destroying queues while reports are fanned out, to stress
  // registration against injection.
  std::thread churn([&] {
    while (!stop) {
      auto q = intf.interfaceQueue();
      Report r;
      q.try_getReport(r);
    }
  });
  std::vector<std::thread> consumers;
  std::vector<int> errors(queues.size(), 0);
  for (size_t i = 0; i < queues.size(); ++i)
    consumers.emplace_back([&, i] {
      Report r;
      for (int expected = 0; expected < Reports; ++expected) {
        queues[i].wait_getReport(r);
        // The value is rebuilt from two bytes; for example, 300 arrives as {1, 44}. The expected
        // count is masked to 16 bits, which 20000 never exceeds.
        int value = (r[0] << 8) | r[1];
        if (value != (expected & 0xFFFF))
          ++errors[i];
      }
    });
  // All three queues were registered before the first inject, so each must receive all 20000
  // reports.
  for (int i = 0; i < Reports; ++i)
    intf.inject({static_cast<uint8_t>((i >> 8) & 0xFF), static_cast<uint8_t>(i & 0xFF)});
  for (auto& t : consumers)
    t.join();
  // The churn thread is stopped only after every consumer has read its last report.
  stop = true;
  churn.join();
  for (int e : errors)
    EXPECT_EQ(e, 0);
}
