#pragma once

#include <Inkora/Skrib/Interface.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace InkoraTest {

using Inkora::Skrib::Report;

/// A transport for tests: records every get request and set report, answers
/// get from a table keyed by report identifier, and lets the test queue
/// input reports and exceptions as a reader thread would.
class RecordingInterface : public Inkora::Skrib::Interface {
public:
  ~RecordingInterface() override = default;

  void disconnect() override { m_connected = false; }
  bool isConnected() const override { return m_connected; }

  void get(uint8_t* data, size_t length) override {
    m_gets.emplace_back(data, data + length);
    auto it = m_answers.find(data[0]);
    if (it == m_answers.end())
      throw std::runtime_error("RecordingInterface: no answer for this report");
    const Report& answer = it->second;
    std::memset(data, 0, length);
    std::memcpy(data, answer.data(), std::min(length, answer.size()));
  }

  void set(const uint8_t* data, size_t length) override {
    m_sets.emplace_back(data, data + length);
    if (m_onSet)
      m_onSet(m_sets.back());
  }

  bool supportsWrite() const override { return m_supportsWrite; }

  void write(const uint8_t* data, size_t length) override {
    if (!m_supportsWrite)
      throw write_not_supported_error();
    m_writes.emplace_back(data, data + length);
  }

  bool getReportCountLengths(std::array<uint16_t, 256>& lengths) const override {
    if (!m_reportLengths)
      return false;
    lengths = *m_reportLengths;
    return true;
  }

  uint16_t getProductId() const override { return 0x00A5; }

  // Test controls.
  void answer(const Report& report) { m_answers[report.at(0)] = report; }
  void inject(Report report) { queueReport(std::move(report)); }
  bool injectException(std::exception_ptr exception) { return queueException(std::move(exception)); }
  void clearQueues() { queueClear(); }
  void setDebugHook(std::function<void(const Report&, size_t)> hook) { m_queueReport_debug = std::move(hook); }

  /// Called after each set, for tablets whose answers change.
  std::function<void(const Report&)> m_onSet;
  std::vector<Report> m_gets;
  std::vector<Report> m_sets;
  std::vector<Report> m_writes;
  std::map<uint8_t, Report> m_answers;
  std::unique_ptr<std::array<uint16_t, 256>> m_reportLengths;
  bool m_connected = true;
  bool m_supportsWrite = false;
};

} // namespace InkoraTest
