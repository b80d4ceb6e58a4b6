#pragma once
// The loopback HTTP server the browser sign-in waits on. Every user of the
// machine can reach it and may try to take its port or wear it down, so it
// holds the port on each loopback address without letting another socket
// share it, and serves every connection from one thread that never waits on
// a client: a request head must arrive whole within a few seconds of the
// connection and within a few KiB, bodies longer than a few KiB are refused
// unread, and a connection that cannot be served (too many, no memory) is
// dropped, never the server. Clients that dawdle thus cost a little memory
// each and cannot keep the browser's callback waiting.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "workspace/client/auth_handler.h"

namespace KestravaBase {

class CallbackServer {
 public:
  // Answers GET `path` with the page `route` gives for the query; when
  // `route` sets `finished`, the server stops listening after that answer.
  using Route = std::function<CallbackPage(const CallbackParams& query, bool& finished)>;

  // Why an address could not be taken, e.g. {"127.0.0.1:9099", "Address already in use"}.
  struct ListenFailure {
    std::string address;
    std::string reason;
  };

  CallbackServer(const std::string& path, Route route);
  ~CallbackServer();  // Stop()
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Binds 127.0.0.1 and, where the machine has it, [::1] at `port`, and
  // serves both from a thread of its own. True when every address is held;
  // otherwise `failure` names the first that is not, and nothing is served.
  bool Listen(int port, ListenFailure& failure);
  // Stops serving and closes every connection; from then on `route` is never
  // called again. Returns at once, as the serving thread never waits on a
  // client. Repeatable.
  void Stop();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace KestravaBase
