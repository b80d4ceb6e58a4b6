#pragma once
// The loopback HTTP server the browser sign-in waits on. Every user of the
// machine can reach it and may try to take its port, so it holds the port on
// each loopback address without letting another socket share it, hangs up on
// clients that dawdle, keeps spare workers for the real callback, and
// refuses any request body longer than a few KiB before reading it.
#include <functional>
#include <memory>
#include <string>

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
  // serves each from a thread of its own. True when every address is held;
  // otherwise `failure` names the first that is not.
  bool Listen(int port, ListenFailure& failure);
  // Stops listening; from then on `route` is never called again. Requests
  // still being read are left to finish or time out on their own threads,
  // so a client that keeps one open cannot hold up the caller. Repeatable.
  void Stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace KestravaBase
