#pragma once

#include <Inkora/Skrib/TlsInterface_Debug.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace InkoraTest {

/// Collects the lines of the TLS debug observer; copies share the lines.
struct LineCollector : Inkora::Skrib::TlsInterface_Debug {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  void output(const char* line) override {
    std::lock_guard<std::mutex> lock(*mutex);
    lines->push_back(line);
  }
};

} // namespace InkoraTest
