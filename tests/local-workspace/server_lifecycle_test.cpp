// Starting and stopping: ports, the certificate file, and a port in use.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/local-workspace/test_clients.h"

namespace lw = KestravaBase::LocalWorkspace;
using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::StatusOf;

namespace {

// Port 0 lets the system choose free ports for both listeners, and the static key is generated
// once and shared by every server these tests build.
lw::ServerOptions FreePorts() {
  lw::ServerOptions options;
  options.login_port = 0;
  options.api_port = 0;
  options.log_requests = false;
  static const auto key = lw::SigningKey::Generate();
  options.signing_key = key;
  return options;
}

}  // namespace

// Starting a second server on the fixture's API port throws a runtime_error naming the address and
// port instead of sharing the port, and the first server keeps answering.
TEST(ServerLifecycle, APortInUseIsAnErrorNotAShare) {
  LocalWorkspaceFixture workspace;
  auto options = FreePorts();
  options.api_port = workspace.ApiPort();
  lw::Server second(options);
  try {
    second.Start();
    FAIL() << "a second server bound port " << workspace.ApiPort();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot listen on 127.0.0.1:" + std::to_string(workspace.ApiPort()) +
                  " for the Workspace API (is the port in use?)");
  }
  EXPECT_EQ(
      StatusOf(KestravaTest::ApiClient(workspace, workspace.TokenFor("demo"))->Get("/version")),
      200);
}

// The login listener is bound before the API one fails, so LoginPort reads a real port. A third
// server binding that same port shows the failed start released it.
TEST(ServerLifecycle, AFailedStartLeavesNoPortBound) {
  LocalWorkspaceFixture workspace;
  auto options = FreePorts();
  options.api_port = workspace.ApiPort();
  int login_port = 0;
  {
    lw::Server second(options);
    EXPECT_THROW(second.Start(), std::runtime_error);
    login_port = second.LoginPort();  // it got that far
  }
  ASSERT_GT(login_port, 0);
  options = FreePorts();
  options.login_port = login_port;
  lw::Server third(options);
  EXPECT_NO_THROW(third.Start());
}

// Calling Stop twice must not throw. After it the port refuses connections, so the client gets no
// result and StatusOf gives -1, and a new server can bind the same port again.
TEST(ServerLifecycle, StopFreesThePortsAndIsIdempotent) {
  auto options = FreePorts();
  auto server = std::make_unique<lw::Server>(options);
  server->Start();
  const int port = server->ApiPort();
  server->Stop();
  server->Stop();
  EXPECT_EQ(StatusOf(httplib::Client("127.0.0.1", port).Get("/version")), -1);
  server.reset();

  options.api_port = port;
  lw::Server again(options);
  EXPECT_NO_THROW(again.Start());
  EXPECT_EQ(again.ApiPort(), port);
}

// The file written for clients holds exactly the server's PEM, beginning with a certificate header
// and holding no private key. A client verifying with it reaches the login port by IP, while one
// given a missing CA file fails with -1.
TEST(ServerLifecycle, WritesTheCertificateThatClientsTrust) {
  LocalWorkspaceFixture workspace;
  std::ifstream in(workspace.CaCertFile());
  std::stringstream pem;
  pem << in.rdbuf();
  EXPECT_EQ(pem.str(), workspace.server().CertificatePem());
  EXPECT_EQ(pem.str().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(pem.str().find("PRIVATE KEY"), std::string::npos);
  // Trusted for "localhost" and 127.0.0.1 alike.
  httplib::SSLClient by_ip("127.0.0.1", workspace.LoginPort());
  by_ip.set_ca_cert_path(workspace.CaCertFile().c_str());
  by_ip.enable_server_certificate_verification(true);
  EXPECT_EQ(StatusOf(by_ip.Get(KestravaTest::OidcPath(workspace, "certs").c_str())), 200);
  // And not by a client that trusts something else.
  httplib::SSLClient untrusting("localhost", workspace.LoginPort());
  untrusting.set_ca_cert_path("/nonexistent.pem");
  untrusting.enable_server_certificate_verification(true);
  EXPECT_EQ(StatusOf(untrusting.Get(KestravaTest::OidcPath(workspace, "certs").c_str())), -1);
}

// Settings are checked in the constructor. A certificate path without a key path throws
// invalid_argument, and nonexistent files for both throw runtime_error. A negative access lifetime
// or a user with an empty name also throws invalid_argument.
TEST(ServerLifecycle, RefusesBadSettings) {
  auto options = FreePorts();
  options.tls_cert_path = "/nonexistent/cert.pem";
  EXPECT_THROW(lw::Server{options}, std::invalid_argument);
  options.tls_key_path = "/nonexistent/key.pem";
  EXPECT_THROW(lw::Server{options}, std::runtime_error);
  options = FreePorts();
  options.lifetimes.access_seconds = -1;
  EXPECT_THROW(lw::Server{options}, std::invalid_argument);
  options = FreePorts();
  options.users.push_back({"", "pw", {}});
  EXPECT_THROW(lw::Server{options}, std::invalid_argument);
}
