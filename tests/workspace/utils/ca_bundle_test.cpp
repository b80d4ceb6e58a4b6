#include "workspace/utils/ca_bundle.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

class CaBundle : public testing::Test {
 protected:
  void SetUp() override {
    saved_file_ = std::getenv("SSL_CERT_FILE") != nullptr;
    saved_dir_ = std::getenv("SSL_CERT_DIR") != nullptr;
    file_ = GetEnv("SSL_CERT_FILE");
    dir_ = GetEnv("SSL_CERT_DIR");
    UnsetEnv("SSL_CERT_FILE");
    UnsetEnv("SSL_CERT_DIR");
  }
  void TearDown() override {
    Restore("SSL_CERT_FILE", saved_file_, file_);
    Restore("SSL_CERT_DIR", saved_dir_, dir_);
  }
  static void Restore(const char* name, bool was_set, const std::string& value) {
    if (was_set) {
      SetEnv(name, value);
    } else {
      UnsetEnv(name);
    }
  }
  bool saved_file_ = false, saved_dir_ = false;
  std::string file_, dir_;
};

TEST_F(CaBundle, UsesTheSystemBundleUnlessTheUserChoseLocations) {
  const std::string& bundle = SystemCaBundle();
  if (!bundle.empty()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(bundle)) << bundle;
  }
  EXPECT_EQ(&SystemCaBundle(), &bundle);  // chosen once

  EXPECT_EQ(CaBundleForNewClients(), bundle);

  for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    SetEnv(variable, "");  // set, even empty: the TLS library's defaults apply
    EXPECT_EQ(CaBundleForNewClients(), "") << variable;
    UnsetEnv(variable);
  }
}

}  // namespace
}  // namespace KestravaBase
