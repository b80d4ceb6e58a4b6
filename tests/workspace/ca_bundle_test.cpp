/*
 * Checks how an httplib client gets its CA locations. The fixture clears SSL_CERT_FILE and
 * SSL_CERT_DIR before each test and restores both afterwards, including whether each was set. With
 * neither set, a system bundle, when one is found, replaces the client's file and clears its
 * directory; when none is found, the client keeps its own file. If either variable is set, even to
 * an empty value, the client's own settings stay as they were.
 */
#include "workspace/ca_bundle.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "workspace/env.h"

namespace KestravaBase {
namespace {

// A client that shows which CA locations it was given.
class InspectableClient : public httplib::ClientImpl {
 public:
  // The client only holds paths and never connects, so the address and port are never used.
  InspectableClient() : httplib::ClientImpl("127.0.0.1", 9) {}
  // These accessors read protected httplib members that have no public getter.
  const std::string& CaFile() const { return ca_cert_file_path_; }
  const std::string& CaDir() const { return ca_cert_dir_path_; }
};

class CaBundle : public testing::Test {
 protected:
  void SetUp() override {
    // Whether the variable is set is kept apart from its value, so a variable set to an empty
    // string is put back as set and not removed.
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
  // A second call returns the same object, so the bundle is looked up once per process.
  EXPECT_EQ(&SystemCaBundle(), &bundle);  // chosen once

  InspectableClient configured;
  configured.set_ca_cert_path("before", "before-dir");
  ConfigureCaBundle(configured);
  if (bundle.empty()) {
    EXPECT_EQ(configured.CaFile(), "before");
  } else {
    EXPECT_EQ(configured.CaFile(), bundle);
    EXPECT_EQ(configured.CaDir(), "");
  }

  for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    SetEnv(variable, "");  // set, even empty: the TLS library's defaults apply
    InspectableClient client;
    client.set_ca_cert_path("before", "before-dir");
    ConfigureCaBundle(client);
    EXPECT_EQ(client.CaFile(), "before") << variable;
    EXPECT_EQ(client.CaDir(), "before-dir") << variable;
    UnsetEnv(variable);
  }
}

}  // namespace
}  // namespace KestravaBase
