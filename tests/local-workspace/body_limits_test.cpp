// Bodies are held to their cap as they arrive: a small compressed body that
// inflates to a gigabyte, a chunked body and an announced length over the cap
// are all refused with 413 after reading no more than the cap, on every route
// of both servers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <zlib.h>
#include <cstdio>

#include "tests/local-workspace/test_clients.h"

namespace lw = KestravaBase::LocalWorkspace;
using KestravaTest::JsonOf;
using KestravaTest::StatusOf;

namespace {

constexpr std::size_t kApiCap = 1u << 20;

// About 950 KB of gzip that inflates to about 1 GB of zeros.
const std::string& GzipBomb() {
  static const std::string bomb = [] {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_RLE), Z_OK);
    const std::string zeros(1u << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    int status = Z_OK;
    for (int flush = Z_NO_FLUSH; status != Z_STREAM_END;) {
      if (flush == Z_NO_FLUSH) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(zeros.size());
      }
      do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, flush);
        out.append(buffer, sizeof buffer - stream.avail_out);
      } while (stream.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
      if (out.size() >= 940000) flush = Z_FINISH;
    }
    deflateEnd(&stream);
    return out;
  }();
  return bomb;
}

long MaxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class BodyLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    lw::ServerOptions options;
    options.login_port = 0;
    options.api_port = 0;
    options.max_body_bytes = kApiCap;
    options.log_requests = false;
    cert_file_ = ::testing::TempDir() + "body_limits_" + std::to_string(::getpid()) + ".pem";
    options.cert_file = cert_file_;
    options.users.push_back({"demo", "demo", {"/w12345"}});
    server_ = std::make_unique<lw::Server>(options);
    server_->Start();
    token_ = server_->Tokens().AccessToken(*server_->Users().Find("demo"), "kestrava-ci", "openid");
  }

  httplib::Client Api() {
    httplib::Client api("127.0.0.1", server_->ApiPort());
    api.set_bearer_token_auth(token_.c_str());
    return api;
  }
  std::unique_ptr<httplib::SSLClient> Login() {
    auto login = std::make_unique<httplib::SSLClient>("localhost", server_->LoginPort());
    login->set_ca_cert_path(cert_file_.c_str());
    login->enable_server_certificate_verification(true);
    return login;
  }
  std::string Oidc(const std::string& endpoint) const {
    return "/realms/" + server_->Realm() + "/protocol/openid-connect/" + endpoint;
  }

  void TearDown() override { std::remove(cert_file_.c_str()); }

  std::string cert_file_;
  std::unique_ptr<lw::Server> server_;
  std::string token_;
};

TEST_F(BodyLimits, AGzipBombIsStoppedAtTheCapOnEveryRoute) {
  const std::string& bomb = GzipBomb();
  ASSERT_GT(bomb.size(), 900000u);
  ASSERT_LT(bomb.size(), 1000000u);
  const long before = MaxResidentKiB();

  // The API, whose answer comes while the upload is still being sent.
  auto upload = [&](const std::string& method, const std::string& path) {
    return KestravaTest::RawExchange(
        server_->ApiPort(),
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ +
            "\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
            std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
  };
  const std::string uploaded = upload("POST", "/simulations/room/executions");
  EXPECT_EQ(KestravaTest::RawStatus(uploaded), 413) << uploaded.substr(0, 200);
  EXPECT_NE(uploaded.find("the body is larger than 1048576 bytes"), std::string::npos);
  // Routes that take no body answer without reading it, and the connection
  // ends: what is left of the body is never read as another request.
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  for (const Case& c :
       {Case{"DELETE", "/simulations/room", 404}, Case{"PUT", "/simulations/room/inputs", 405},
        Case{"POST", "/version", 405}}) {
    const std::string answer = upload(c.method, c.path);
    EXPECT_EQ(KestravaTest::RawStatus(answer), c.status)
        << c.method << " " << answer.substr(0, 200);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.method;
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << c.method << ": a second answer";
  }

  // The login server's forms, with the bomb's first 40 KB (about 40 MB of
  // zeros), an upload small enough to be sent whole before the answer.
  const httplib::Headers gzip = {{"Content-Encoding", "gzip"}};
  const std::string part = bomb.substr(0, 40000);
  const char* form = "application/x-www-form-urlencoded";
  const auto token = Login()->Post(Oidc("token").c_str(), gzip, part, form);
  EXPECT_EQ(StatusOf(token), 413) << to_string(token.error());
  EXPECT_EQ(JsonOf(token)["error_description"], "the form is larger than 8192 bytes");
  const auto sign_in = Login()->Post(Oidc("auth").c_str(), gzip, part, form);
  EXPECT_EQ(StatusOf(sign_in), 413) << to_string(sign_in.error());
  const auto elsewhere = Login()->Post("/realms/elsewhere", gzip, part, form);
  EXPECT_EQ(StatusOf(elsewhere), 404) << to_string(elsewhere.error());

  // Inflating even one of them whole would take forty megabytes or more.
  EXPECT_LT(MaxResidentKiB() - before, 24 * 1024);
  // The servers still answer.
  EXPECT_EQ(StatusOf(Api().Get("/version")), 200);
  EXPECT_EQ(StatusOf(Api().Delete("/simulations/room")), 404);
}

TEST_F(BodyLimits, AnnouncedAndChunkedBodiesOverTheCapGet413) {
  const std::string over(kApiCap + 1, ' ');
  const std::string head =
      "POST /simulations/room/inputs HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
      token_ + "\r\nContent-Type: application/json\r\n";
  const std::string announced = KestravaTest::RawExchange(
      server_->ApiPort(),
      head + "Content-Length: " + std::to_string(over.size()) + "\r\n\r\n" + over);
  EXPECT_EQ(KestravaTest::RawStatus(announced), 413) << announced.substr(0, 200);
  EXPECT_NE(announced.find("PAYLOAD_TOO_LARGE"), std::string::npos);

  // No length: chunks of 64 KiB, four times the cap in all.
  std::string chunks;
  for (int i = 0; i < 64; ++i) chunks += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  const std::string chunked = KestravaTest::RawExchange(
      server_->ApiPort(), head + "Transfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n");
  EXPECT_EQ(KestravaTest::RawStatus(chunked), 413) << chunked.substr(0, 200);
  EXPECT_NE(chunked.find("PAYLOAD_TOO_LARGE"), std::string::npos);

  const std::string big_form = "grant_type=password&client_id=kestrava-ci&username=demo&password=" +
                               std::string(lw::kMaxFormBytes, 'x');
  const auto token =
      Login()->Post(Oidc("token").c_str(), big_form, "application/x-www-form-urlencoded");
  EXPECT_EQ(StatusOf(token), 413);
  EXPECT_EQ(JsonOf(token)["error"], "invalid_request");

  // Under the caps everything works as before.
  EXPECT_EQ(StatusOf(Api().Post("/simulations/room/inputs", std::string(kApiCap - 20, ' ') + "{}",
                                "application/json")),
            200);
  const auto fine =
      Login()->Post(Oidc("token").c_str(),
                    "grant_type=password&client_id=kestrava-ci&username=demo&password=demo",
                    "application/x-www-form-urlencoded");
  EXPECT_EQ(StatusOf(fine), 200);
}

TEST_F(BodyLimits, RequestHeadsAreLimitedInCountAndSize) {
  auto request = [&](int count, std::size_t size) {
    std::string head =
        "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ + "\r\n";
    for (int i = 0; i < count; ++i)
      head += "X-Filler-" + std::to_string(i) + ": " + std::string(size, 'x') + "\r\n";
    return KestravaTest::RawStatus(KestravaTest::RawExchange(server_->ApiPort(), head + "\r\n"));
  };
  EXPECT_EQ(request(20, 100), 200);
  EXPECT_EQ(request(200, 1), 431);
  EXPECT_EQ(request(40, 4000), 431);
}

}  // namespace
