#pragma once
// A test with a sandbox, a test CA the HTTP client trusts, and the HTTPS test server.
#include <gtest/gtest.h>

#include <optional>

#include "support/harness.h"
#include "support/peers.h"

namespace zov::test {

class HttpsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca_.ok());
    trust_.emplace(ca_);
    server_.emplace(ca_, box_.path());
    ASSERT_TRUE(server_->ok());
  }

  Sandbox box_;
  TestCa ca_{box_ / "ca"};
  std::optional<TrustCa> trust_;
  std::optional<HttpsPeer> server_;
};

}  // namespace zov::test
