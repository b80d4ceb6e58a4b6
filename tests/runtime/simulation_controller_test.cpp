/*
 * Tests how SimulationController answers WebSocket messages, logs connection events, checks
 * browser origins, and starts, stops and runs its server. Most message tests go through Reply,
 * which builds a fresh controller and a FakeConnection for each message and expects exactly one
 * reply. StarvedConnection makes sends throw so that out-of-memory handling can be tested.
 * TakenPort occupies a loopback port so that starting the server on it must fail. The server tests
 * compare stdout and stderr, which they collect through StreamCapture.
 */
#include "runtime/simulation_controller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/stream_capture.h"

namespace KestravaBase {
namespace {

// Every Send is appended to sent in call order, so a test can count replies and compare them as
// text. Id is fixed at "7", which is why the event log lines below end in 7.
class FakeConnection : public WebSocketConnection {
 public:
  void Send(const std::string& text) override { sent.push_back(text); }
  const std::string& Id() const override { return id_; }
  std::vector<std::string> sent;

 private:
  std::string id_ = "7";
};

using Capture = KestravaTest::StreamCapture;

// Returns the JSON library's own parse-error message for text, or an empty string when text
// parses. The expected "malformed JSON" replies are built from it instead of copying the library's
// wording.
std::string ParseErrorText(const std::string& text) {
  try {
    const json ignored = json::parse(text);
    (void)ignored;
  } catch (const json::parse_error& error) {
    return error.what();
  }
  return "";
}

// A new controller per call keeps state from leaking between cases. A null callback leaves the
// controller without a run handler. The EXPECT_EQ checks that exactly one reply was sent, and the
// function returns an empty string when there was none.
std::string Reply(const std::string& text, const SimulationController::RunCallback& callback) {
  SimulationController controller;
  if (callback) controller.SetRunCallback(callback);
  FakeConnection connection;
  controller.HandleMessage(text, connection);
  EXPECT_EQ(connection.sent.size(), 1u) << text;
  return connection.sent.empty() ? "" : connection.sent.front();
}

// Any text that fails to parse is invalid_message. Any parsed value without a string "type" (a
// number, array, bare string, empty object or null type) gets the same missing-type reply. A
// string type other than runSimulation is unknown_type and echoes requestType. runSimulation hands
// inputs and parameters to the callback, null when absent, and ignores extra fields.
TEST(SimulationController, AnswersEveryMessageOnce) {
  const auto echo = [](json& inputs, json& parameters) {
    return json{{"inputs", inputs}, {"parameters", parameters}};
  };
  // Keys are in sorted order because replies are compared as dumped text, and a dumped object
  // lists its keys that way.
  const std::string missing_type =
      R"({"code":"invalid_message","message":"missing or non-string 'type' field","requestType":"","type":"error"})";
  struct Case {
    std::string text;
    std::string reply;
  };
  const Case cases[] = {
      {"hello", json{{"type", "error"},
                     {"code", "invalid_message"},
                     {"message", "malformed JSON: " + ParseErrorText("hello")},
                     {"requestType", ""}}
                    .dump()},
      {"", json{{"type", "error"},
                {"code", "invalid_message"},
                {"message", "malformed JSON: " + ParseErrorText("")},
                {"requestType", ""}}
               .dump()},
      {R"({"type": 5})", missing_type},
      {"[1, 2]", missing_type},
      {"\"runSimulation\"", missing_type},
      {"{}", missing_type},
      {R"({"type": null, "parameters": {}})", missing_type},
      {std::string(600, '[') + std::string(600, ']'),
       R"({"code":"invalid_message","message":"malformed JSON: nested deeper than 512 levels","requestType":"","type":"error"})"},
      {R"({"type": "status"})",
       R"({"code":"unknown_type","message":"unknown message type: status","requestType":"status","type":"error"})"},
      {R"({"type": "runSimulation"})",
       R"({"requestType":"runSimulation","results":{"inputs":null,"parameters":null},"type":"results"})"},
      {R"({"type": "runSimulation", "inputs": {"a": {"x": [0]}}, "parameters": [1, "b"], "extra": 1})",
       R"({"requestType":"runSimulation","results":{"inputs":{"a":{"x":[0]}},"parameters":[1,"b"]},"type":"results"})"},
  };
  // echo returns its arguments unchanged, so each results field shows exactly what the controller
  // passed to the run callback.
  for (const Case& c : cases) EXPECT_EQ(Reply(c.text, echo), c.reply) << c.text;
}

TEST(SimulationController, RunFailuresAreSimulationErrors) {
  const auto failing = [](json&, json&) -> json {
    throw std::runtime_error("step callback failed at 300 ms (status 2)");
  };
  EXPECT_EQ(
      Reply(R"({"type":"runSimulation"})", failing),
      R"x({"code":"simulation_error","message":"step callback failed at 300 ms (status 2)","requestType":"runSimulation","type":"error"})x");
  // A document that cannot be written as JSON text fails the reply, which
  // still goes out as an error, itself valid JSON.
  const auto not_utf8 = [](json&, json&) { return json{{"name", "\xff"}}; };
  const std::string reply = Reply(R"({"type":"runSimulation"})", not_utf8);
  // Parsing the reply proves it is valid JSON. Only the code and the library's error id are
  // checked, because the rest of the message is library wording.
  const json parsed = json::parse(reply);
  EXPECT_EQ(parsed["code"], "simulation_error");
  EXPECT_NE(parsed["message"].get<std::string>().find("type_error.316"), std::string::npos)
      << reply;
  // Without a request handler the results are null.
  EXPECT_EQ(Reply(R"({"type":"runSimulation"})", nullptr),
            R"({"requestType":"runSimulation","results":null,"type":"results"})");
}

// Fails its first `failures` sends as a connection out of memory would.
class StarvedConnection : public FakeConnection {
 public:
  // failures_ counts down on every Send. The post-decrement means exactly `failures` sends throw
  // and every later one records normally.
  explicit StarvedConnection(int failures) : failures_(failures) {}
  void Send(const std::string& text) override {
    if (failures_-- > 0) throw std::bad_alloc();
    FakeConnection::Send(text);
  }

 private:
  int failures_;
};

TEST(SimulationController, OutOfMemoryIsAnErrorReply) {
  const std::string run = R"({"type":"runSimulation"})";
  const std::string out_of_memory =
      R"({"code":"simulation_error","message":"std::bad_alloc","requestType":"runSimulation","type":"error"})";
  // In the run.
  EXPECT_EQ(Reply(run, [](json&, json&) -> json { throw std::bad_alloc(); }), out_of_memory);
  // In the replies: the results, then the error reply, cannot be sent; a
  // last, short, error reply goes and nothing escapes.
  SimulationController controller;
  controller.SetRunCallback([](json&, json&) { return json{{"a", 1}}; });
  // With two failures, the results send and the first error send both throw. The third send, the
  // short error, succeeds, so exactly one reply is recorded.
  StarvedConnection connection(2);
  EXPECT_NO_THROW(controller.HandleMessage(run, connection));
  EXPECT_EQ(connection.sent, std::vector<std::string>{out_of_memory});
}

// Open and close go to stdout with the connection id, and errors go to stderr with their text. An
// event never sends anything to the client.
TEST(SimulationController, ReportsConnectionEvents) {
  SimulationController controller;
  FakeConnection connection;
  Capture out(std::cout);
  Capture err(std::cerr);
  controller.OnWebSocketEvent(WebSocketEvent::kOpen, connection, "");
  controller.OnWebSocketEvent(WebSocketEvent::kClose, connection, "");
  controller.OnWebSocketEvent(WebSocketEvent::kError, connection, "handshake failed");
  EXPECT_EQ(out.Text(), "[ws] client connected: 7\n[ws] client disconnected: 7\n");
  EXPECT_EQ(err.Text(), "[ws] error: handshake failed\n");
  EXPECT_TRUE(connection.sent.empty());
}

TEST(WebSocketOrigin, LoopbackAndListedOriginsOnly) {
  const std::vector<std::string> listed = {"https://dash.example.org"};
  for (const char* origin :
       {"http://localhost", "http://localhost:8888", "https://127.0.0.1", "https://127.0.0.1:443",
        "http://[::1]:3000", "HTTP://LocalHost:1", "https://dash.example.org"}) {
    EXPECT_TRUE(OriginAllowed(origin, listed)) << origin;
  }
  for (const char* origin :
       {"", "null", "http://evil.example", "http://localhost.evil.example",
        "http://localhost:8888.evil.example", "http://127.0.0.1@evil.example",
        "http://localhost:", "http://localhost:123456", "ws://localhost", "file://",
        "https://dash.example.org:443", "http://[::1]x", "http://127.0.0.2"}) {
    EXPECT_FALSE(OriginAllowed(origin, listed)) << origin;
  }
}

// A port that something else listens on, on loopback.
class TakenPort {
 public:
  // Binding to port 0 lets the system pick a free loopback port. getsockname reads that port back,
  // and listen keeps it occupied so the controller's own bind to it fails.
  TakenPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  // Closing the socket frees the port when the test ends.
  ~TakenPort() { close(fd_); }
  int port = 0;

 private:
  int fd_;
};

TEST(SimulationController, ListeningAndItsFailure) {
  TakenPort taken;
  SimulationController controller;
  {
    Capture err(std::cerr);
    // The failure line names host:port, then an em dash, then the system's error text for the
    // failed bind.
    EXPECT_FALSE(controller.StartWebSocketServer(taken.port, "127.0.0.1"));
    EXPECT_EQ(err.Text(), "[ws] failed to listen on 127.0.0.1:" + std::to_string(taken.port) +
                              " \u2014 Address already in use\n");
  }
  {
    Capture err(std::cerr);
    EXPECT_FALSE(controller.StartWebSocketServer(9090, "::1"));
    // Only the prefix is checked, because the reason text after the dash depends on the system.
    EXPECT_EQ(err.Text().rfind("[ws] failed to listen on ::1:9090 \u2014 ", 0), 0u) << err.Text();
  }
  Capture out(std::cout);
  // Port 0 asks the system for any free port. The next check makes sure the printed address shows
  // the real port, not 0.
  EXPECT_TRUE(controller.StartWebSocketServer(0, "127.0.0.1"));
  EXPECT_EQ(out.Text().rfind("[ws] listening on ws://127.0.0.1:", 0), 0u) << out.Text();
  EXPECT_NE(out.Text(), "[ws] listening on ws://127.0.0.1:0\n");
  controller.StopServer();
  // A second StopServer on a stopped server must not fail.
  controller.StopServer();
}

// Run blocks its thread until Stop is called. printed is written on the serving thread and read
// only after join, so the two threads never touch it at once.
TEST(SimulationController, StopEndsServing) {
  SimulationController controller;
  std::string printed;
  std::thread serving([&] {
    Capture out(std::cout);
    controller.Run(0, "127.0.0.1");
    printed = out.Text();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 5 ms, for at most 10 s, until the server reports it is running, so Stop is not
  // called before Run has started.
  while (!controller.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(controller.Running());
  const auto start = std::chrono::steady_clock::now();
  controller.Stop();
  serving.join();
  // Stop must end Run within a second, not wait for some longer timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(controller.Running());
  EXPECT_NE(printed.find("[sim] running - press Ctrl-C to stop\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[sim] shutdown requested\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace KestravaBase
