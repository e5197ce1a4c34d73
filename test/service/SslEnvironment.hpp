#pragma once
// POCO's SSL library set up once for a test program that includes this.

#include <Poco/Net/SSLManager.h>

#include <gtest/gtest.h>

namespace ServiceTest {

class SslEnvironment : public ::testing::Environment {
public:
  void SetUp() override { Poco::Net::initializeSSL(); }
  void TearDown() override { Poco::Net::uninitializeSSL(); }
};

inline const auto* const sslEnvironment = ::testing::AddGlobalTestEnvironment(new SslEnvironment);

} // namespace ServiceTest
