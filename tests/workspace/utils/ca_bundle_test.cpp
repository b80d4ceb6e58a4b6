/*
 * Checks that ConfigureCaBundle hands the client the system CA bundle from SystemCaBundle only
 * when the user has set neither SSL_CERT_FILE nor SSL_CERT_DIR. The fixture clears both variables
 * before each test and puts back their earlier state afterwards, so each test starts with both
 * unset whatever the shell had.
 */
#include "workspace/utils/ca_bundle.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

class CaBundle : public testing::Test {
 protected:
  void SetUp() override {
    // The getenv null checks keep "unset" apart from "set to empty", so TearDown can restore
    // whichever state was there.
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

// A client that records which CA files it was told to trust.
struct RecordingClient {
  // Collects each SetCaFile call, so the test sees both whether ConfigureCaBundle called it and
  // with which file.
  std::vector<std::string> ca_files;
  void SetCaFile(const std::string& file) { ca_files.push_back(file); }
};

TEST_F(CaBundle, UsesTheSystemBundleUnlessTheUserChoseLocations) {
  const std::string& bundle = SystemCaBundle();
  // An empty result means no bundle was found; then ConfigureCaBundle must leave the client alone.
  if (!bundle.empty()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(bundle)) << bundle;
  }
  EXPECT_EQ(&SystemCaBundle(), &bundle);  // chosen once

  RecordingClient chosen;
  ConfigureCaBundle(chosen);
  EXPECT_EQ(chosen.ca_files, bundle.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{bundle});

  for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    for (const char* value : {"", "/elsewhere/ca.pem"}) {
      SetEnv(variable, value);  // set, even empty: the TLS library's defaults apply
      RecordingClient untouched;
      ConfigureCaBundle(untouched);
      EXPECT_TRUE(untouched.ca_files.empty()) << variable << "=" << value;
      UnsetEnv(variable);
    }
  }
}

}  // namespace
}  // namespace KestravaBase
