#pragma once

// The code and message of the C interface's last failure on this thread.

#include <inkoraSkrib.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace InkoraTest {

inline std::pair<int, std::string> lastException() {
  int code = -1;
  char* message = nullptr;
  EXPECT_EQ(Inkora_getException(&code, nullptr, &message), Inkora_Return_Success);
  std::string text = message ? message : "";
  Inkora_free(message);
  return {code, text};
}

} // namespace InkoraTest
