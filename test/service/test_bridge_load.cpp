// The bridge under load: pages of two users (root here, uid 65534 in a child
// process that switched to it) making DataStore calls at once through the
// real service and servers. Every reply reaches the page that asked, once,
// with its ticket and its own data; memory stays flat across runs. A page
// that stops reading is closed at the service's bound without holding up
// the other pages of its user.
#include "SslEnvironment.hpp"
#include "ProcessStats.hpp"
#include "ServiceProcess.hpp"
#include "WsClient.hpp"

#include <Poco/Net/SSLManager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <grp.h>
#include <iostream>
#include <map>
#include <numeric>
#include <set>
#include <thread>

using namespace ServiceTest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uid_t Nobody = 65534;
constexpr int PagesPerUser = 8;
constexpr int CyclesPerPage = 40; // 4 calls each
constexpr int SlotsPerPage = 4;   // calls in flight per page

/// Payload of one call: its page and ticket spelled out, repeated to the
/// size. Sizes run from 0 bytes to 1 MiB.
std::string payload(uint64_t ticket, int n) {
  const size_t size = n % 40 == 7 ? (1u << 20) : n % 8 == 3 ? (64u << 10) : size_t(n * 37 % 2000) * (n % 3);
  const std::string tag = "T" + std::to_string(ticket) + "x";
  std::string text;
  text.reserve(size);
  while (text.size() < size)
    text += tag;
  text.resize(size);
  return text;
}

uint64_t numberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos)
    return UINT64_MAX;
  return std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

/// The JSON text value after "key":" (none of our values need escapes).
std::string textAfter(const std::string& text, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  const size_t at = text.find(start);
  if (at == std::string::npos)
    return "<none>";
  const size_t end = text.find('"', at + start.size());
  return text.substr(at + start.size(), end - at - start.size());
}

struct PageResult {
  uint64_t calls = 0;
  uint64_t faults = 0; // wrong, lost, duplicated or foreign replies
  std::vector<double> roundTripsMs;
  std::string firstFault;
};

/// One page: SlotsPerPage chains of Constructor -> getData -> setData ->
/// getRemove, each call's reply checked against what this page sent.
PageResult runPage(uint16_t port, uint64_t pageNumber, int cycles) {
  PageResult result;
  auto fault = [&](const std::string& what) {
    if (!result.faults++)
      result.firstFault = "page " + std::to_string(pageNumber) + ": " + what.substr(0, 300);
  };
  WsClient page(port);
  if (!page.open()) {
    fault("not opened");
    return result;
  }
  page.setTimeout(60);
  struct Slot {
    int step = 0, cycle = 0;
    std::string id, expected;
  };
  struct Pending {
    int slot;
    std::string expected; // data the reply must carry ("" for none checked)
    Clock::time_point sent;
  };
  std::vector<Slot> slots(SlotsPerPage);
  std::map<uint64_t, Pending> pending;
  uint64_t nextTicket = pageNumber * 1000000;
  int callNumber = 0;
  auto issue = [&](int index) {
    Slot& slot = slots[static_cast<size_t>(index)];
    const uint64_t ticket = ++nextTicket;
    const std::string t = std::to_string(ticket);
    std::string call, expected;
    switch (slot.step) {
    case 0:
      slot.expected = payload(ticket, ++callNumber);
      call = R"({"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":")" + slot.expected + R"(","ticket":)" + t + "}";
      break;
    case 1:
    case 3:
      call = R"({"scope":"Inkora.Skrib.DataStore","function":")" + std::string(slot.step == 1 ? "getData" : "getRemove") +
             R"(","id":")" + slot.id + R"(","ticket":)" + t + "}";
      expected = slot.expected;
      break;
    case 2:
      slot.expected = payload(ticket, ++callNumber);
      call = R"({"scope":"Inkora.Skrib.DataStore","function":"setData","id":")" + slot.id + R"(","b64Data":")" +
             slot.expected + R"(","ticket":)" + t + "}";
      break;
    }
    pending[ticket] = {index, expected, Clock::now()};
    page.send("1" + call);
  };
  for (int i = 0; i < SlotsPerPage; ++i)
    issue(i);
  while (!pending.empty()) {
    const std::string reply = page.receive();
    const auto now = Clock::now();
    if (reply[0] == '<') {
      fault("connection " + reply + " with " + std::to_string(pending.size()) + " calls open");
      break;
    }
    const uint64_t ticket = numberAfter(reply, "\"ticket\":");
    const auto found = pending.find(ticket);
    if (found == pending.end()) {
      fault("reply not asked for (lost, duplicated or foreign): " + reply);
      continue;
    }
    const Pending call = found->second;
    pending.erase(found);
    ++result.calls;
    result.roundTripsMs.push_back(std::chrono::duration<double, std::milli>(now - call.sent).count());
    Slot& slot = slots[static_cast<size_t>(call.slot)];
    if (reply.find("\"success\":true") == std::string::npos)
      fault("failed: " + reply);
    else if (slot.step == 0)
      slot.id = textAfter(reply, "id");
    else if (!call.expected.empty() || slot.step != 2)
      if (textAfter(reply, "data") != call.expected)
        fault("data of ticket " + std::to_string(ticket) + " is not what this page stored");
    slot.step = (slot.step + 1) % 4;
    if (slot.step == 0 && ++slot.cycle >= cycles)
      continue;
    issue(call.slot);
  }
  page.close();
  return result;
}

/// `pages` pages of this process's user at once, numbered from `firstPage`.
PageResult runPages(uint16_t port, int pages, uint64_t firstPage, int cycles) {
  std::vector<PageResult> results(static_cast<size_t>(pages));
  std::vector<std::thread> threads;
  for (int i = 0; i < pages; ++i)
    threads.emplace_back([&, i] {
      try {
        results[static_cast<size_t>(i)] = runPage(port, firstPage + static_cast<uint64_t>(i), cycles);
      } catch (const std::exception& e) {
        results[static_cast<size_t>(i)].faults++;
        results[static_cast<size_t>(i)].firstFault = e.what();
      }
    });
  for (auto& thread : threads)
    thread.join();
  PageResult total;
  for (auto& r : results) {
    total.calls += r.calls;
    total.faults += r.faults;
    if (total.firstFault.empty())
      total.firstFault = r.firstFault;
    total.roundTripsMs.insert(total.roundTripsMs.end(), r.roundTripsMs.begin(), r.roundTripsMs.end());
  }
  return total;
}

/// Runs pages as uid 65534 in a child process; its results come back
/// through a pipe. Must be called while this process has a single thread.
class NobodyPages {
public:
  NobodyPages(uint16_t port, int pages, uint64_t firstPage, int cycles) {
    InkoraTest::Pipe results;
    m_pid = fork();
    if (m_pid == 0) {
      results.readEnd.close();
      if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)
        _exit(3);
      const PageResult result = runPages(port, pages, firstPage, cycles);
      std::string out = std::to_string(result.calls) + " " + std::to_string(result.faults) + " " +
                        std::to_string(result.roundTripsMs.size()) + "\n" + result.firstFault + "\n";
      for (double ms : result.roundTripsMs)
        out += std::to_string(ms) + "\n";
      for (size_t done = 0; done < out.size();) {
        const ssize_t n = write(results.writeEnd.get(), out.data() + done, out.size() - done);
        if (n <= 0)
          _exit(4);
        done += static_cast<size_t>(n);
      }
      _exit(0);
    }
    results.writeEnd.close();
    m_in = fdopen(results.readEnd.release(), "r");
  }
  NobodyPages(const NobodyPages&) = delete;
  NobodyPages& operator=(const NobodyPages&) = delete;
  ~NobodyPages() {
    if (m_in)
      fclose(m_in);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  PageResult wait() {
    PageResult result;
    size_t count = 0;
    char line[512] = {};
    if (!fgets(line, sizeof line, m_in) || sscanf(line, "%lu %lu %zu", &result.calls, &result.faults, &count) != 3) {
      result.faults = 1;
      result.firstFault = "the uid 65534 pages ended without results";
      return result;
    }
    if (fgets(line, sizeof line, m_in))
      result.firstFault = line;
    for (size_t i = 0; i < count && fgets(line, sizeof line, m_in); ++i)
      result.roundTripsMs.push_back(std::atof(line));
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return result;
  }

private:
  pid_t m_pid = -1;
  FILE* m_in = nullptr;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Memory {
  long service = 0;
  std::map<uid_t, long> servers;
};

Memory memoryOf(ServiceProcess& service) {
  Memory memory{residentKiB(service.pid), {}};
  for (const auto& server : service.servers())
    memory.servers[server.uid] = residentKiB(server.pid);
  return memory;
}

std::string describe(const Memory& memory) {
  std::string text = "service " + std::to_string(memory.service) + " KiB";
  for (const auto& [uid, kib] : memory.servers)
    text += ", server of uid " + std::to_string(uid) + " " + std::to_string(kib) + " KiB";
  return text;
}

void report(const char* what, const PageResult& result, double seconds) {
  std::cout << what << ": " << result.calls << " calls in " << seconds << " s = " << double(result.calls) / seconds
            << " calls/s, round trip median " << percentile(result.roundTripsMs, 0.5) << " ms, 99th percentile "
            << percentile(result.roundTripsMs, 0.99) << " ms" << std::endl;
}

} // namespace

TEST(BridgeLoad, SixteenPagesOfTwoUsersGetTheirOwnRepliesAndMemoryStaysFlat) {
  ServiceProcess service({false, INKORA_SERVER_PATH, {}});

  // One page alone: the figure to compare with.
  auto start = Clock::now();
  const PageResult alone = runPages(service.port, 1, 1, CyclesPerPage);
  report("one page", alone, std::chrono::duration<double>(Clock::now() - start).count());
  ASSERT_EQ(alone.faults, 0u) << alone.firstFault;

  Memory before;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    start = Clock::now();
    const uint64_t firstPage = 100 + static_cast<uint64_t>(run) * 100;
    NobodyPages nobody(service.port, PagesPerUser, firstPage + PagesPerUser, CyclesPerPage);
    PageResult all = runPages(service.port, PagesPerUser, firstPage, CyclesPerPage);
    const PageResult others = nobody.wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(all.faults, 0u) << all.firstFault;
    EXPECT_EQ(others.faults, 0u) << others.firstFault;
    EXPECT_EQ(all.calls + others.calls, 2u * PagesPerUser * CyclesPerPage * SlotsPerPage * 4);
    all.calls += others.calls;
    all.roundTripsMs.insert(all.roundTripsMs.end(), others.roundTripsMs.begin(), others.roundTripsMs.end());
    report("16 pages of two users", all, seconds);

    // The closed pages' sessions end in their servers.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Memory after = memoryOf(service);
    std::cout << "memory after run " << run + 1 << ": " << describe(after) << std::endl;
    ASSERT_EQ(after.servers.size(), 2u);
    if (run == 0) {
      before = after;
      continue;
    }
    // The first run has warmed up the allocators; a second run of the same
    // work must not need much more.
    EXPECT_LT(after.service, before.service + 32 * 1024);
    for (const auto& [uid, kib] : after.servers)
      EXPECT_LT(kib, before.servers[uid] + 32 * 1024) << "server of uid " << uid;
  }
}

TEST(BridgeLoad, APageThatStopsReadingIsClosedWithoutDelayingItsUsersOtherPage) {
  ServiceProcess service({true, INKORA_SERVER_PATH, {}});
  WsClient other(service.port);
  ASSERT_TRUE(other.open());
  int ticket = 0;
  auto otherCall = [&] {
    const auto sent = Clock::now();
    other.send(R"(1{"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":"QQ==","ticket":)" +
               std::to_string(++ticket) + "}");
    const std::string reply = other.receive();
    EXPECT_NE(reply.find("\"ticket\":" + std::to_string(ticket)), std::string::npos) << reply.substr(0, 200);
    return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  };
  std::vector<double> quiet;
  for (int i = 0; i < 50; ++i)
    quiet.push_back(otherCall());

  // The slow page stores 1 MiB once, then asks for it again and again
  // without ever reading: far more than the service holds for it.
  WsClient slow(service.port);
  ASSERT_TRUE(slow.open());
  slow.send(R"(1{"scope":"Inkora.Skrib.DataStore","function":"Constructor","b64Data":")" + std::string(1 << 20, 'S') +
            R"(","ticket":1})");
  const std::string created = slow.receive();
  const std::string id = textAfter(created, "id");
  ASSERT_NE(id, "<none>") << created.substr(0, 200);
  const long serviceBefore = residentKiB(service.pid);

  // The slow page's writes block once the service stops reading it (it
  // reads between the frames it writes), so they go from their own thread.
  // 100 replies of 1 MiB: beyond what the service holds for one page
  // (64 MiB), below the bound of the server's channel (128 MiB pending),
  // which a page that makes the server produce faster than the service
  // drains could otherwise reach, ending its user's channel.
  std::atomic<int> asked{0};
  std::thread writer([&] {
    try {
      for (int i = 0; i < 100; ++i, ++asked)
        slow.send(R"(1{"scope":"Inkora.Skrib.DataStore","function":"getData","id":")" + id + R"(","ticket":)" +
                  std::to_string(i + 2) + "}");
    } catch (const Poco::Exception&) {
      // the service ended the connection
    }
  });
  std::vector<double> loaded;
  long servicePeak = serviceBefore;
  bool closed = false;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(60) && !closed) {
    loaded.push_back(otherCall());
    servicePeak = std::max(servicePeak, residentKiB(service.pid));
    if (loaded.size() % 16 == 0)
      closed = service.log().find("does not take its messages, closing") != std::string::npos;
  }
  const double closedAfter = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join(); // ends when the service drops the connection
  slow.close();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::cout << "slow page: " << asked << " getData calls of 1 MiB sent, closed by the service: " << closed << " after "
            << closedAfter << " s, service VmRSS " << serviceBefore << " KiB before, peak " << servicePeak
            << " KiB, " << residentKiB(service.pid) << " KiB after the close" << std::endl;
  std::cout << "other page of the same user: round trip median " << percentile(quiet, 0.5) << " ms, 99th "
            << percentile(quiet, 0.99) << " ms quiet; median " << percentile(loaded, 0.5) << " ms, 99th "
            << percentile(loaded, 0.99) << " ms, max " << percentile(loaded, 1.0) << " ms while the slow page is fed"
            << std::endl;
  EXPECT_TRUE(closed);
  EXPECT_NE(service.log().find("does not take its messages, closing"), std::string::npos);
  // What the service holds for the page stays near its bound (the queue
  // plus the frames being written), far below what the page asked for.
  EXPECT_LT(servicePeak - serviceBefore, 512 * 1024);
  // Loose bound for a loaded machine; the figures above tell the real delay.
  EXPECT_LT(percentile(loaded, 0.5), 500.0);
  for (int i = 0; i < 5; ++i)
    otherCall();
}
