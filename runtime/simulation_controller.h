#pragma once
// SimulationController: the websocket front of a persistent simulation. While
// it serves, every text message is a request:
//
//   {"type": "runSimulation", "parameters": {...}, "inputs": {...}}
//
// answered on the same connection, in compact JSON, by
//
//   {"type": "results", "requestType": "runSimulation", "results": <document>}
//   {"type": "error", "code": <code>, "message": <text>, "requestType": <type or "">}
//
// with the codes "invalid_message" (not JSON; not an object with a string
// "type"), "unknown_type" and "simulation_error" (the run failed).
//
// Requests from all connections are parsed and run one at a time, in the
// order they take the request lock; a request waits for its turn (as text)
// and gets exactly one reply. A request still waiting when serving ends is
// dropped with its connection. A request that runs out of memory is answered
// with an error like any other failure.
//
// Serving listens on an IPv4 address (the caller's choice; the persistent
// simulation uses loopback unless KESTRAVA_WS_HOST names another) and refuses
// handshakes from web pages other than loopback ones and those listed,
// comma-separated, in KESTRAVA_WS_ORIGINS. SIGINT and SIGTERM end serving.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/json_types.h"
#include "runtime/websocket_server.h"

namespace KestravaBase {

class SimulationController {
 public:
  // The request handler: (inputs, parameters) → the run's results document.
  using RunCallback = std::function<json(json& inputs, json& parameters)>;

  SimulationController();
  ~SimulationController();
  SimulationController(const SimulationController&) = delete;
  SimulationController& operator=(const SimulationController&) = delete;

  void SetRunCallback(RunCallback callback);

  // Serves on host:port until SIGINT, SIGTERM or Stop; a port that cannot be
  // listened on is reported on standard error and leaves only the wait for
  // the signal. The stop handlers are installed while it serves and the
  // default actions put back when it returns. One Run at a time.
  void Run(int port, const std::string& host);
  // Creates, configures and starts the server; false when it cannot listen.
  bool StartWebSocketServer(int port, const std::string& host);
  // Ends serving: Run returns within about 100 ms.
  void Stop();
  // Stops and frees the server only.
  void StopServer();
  // The body of the keep-alive thread: sleeps while serving.
  void KeepAlive();

  // The server's report of a connection's event.
  void OnWebSocketEvent(WebSocketEvent event, WebSocketConnection& connection,
                        const std::string& text);
  // Answers one request; "runSimulation" requests through HandleRunSimulation.
  void HandleMessage(const std::string& text, WebSocketConnection& connection);
  void SendResults(WebSocketConnection& connection, const json& document,
                   const std::string& request_type);
  void SendError(WebSocketConnection& connection, const std::string& code,
                 const std::string& message, const std::string& request_type);

  // True from the start of Run until a stop signal or Stop.
  bool Running() const { return running_; }

 private:
  // True while serving ends: waiting requests are dropped.
  bool Ending() const;
  // HandleMessage's work; `name` receives the request's type once known.
  void AnswerMessage(const std::string& text, WebSocketConnection& connection, std::string& name);
  // Runs a parsed "runSimulation" request and answers it; its "inputs" and
  // "parameters" are moved out, not copied. Only HandleMessage calls it,
  // holding the request lock, which keeps runs apart.
  void HandleRunSimulation(json& request, WebSocketConnection& connection);

  RunCallback run_callback_;
  std::unique_ptr<WebSocketServer> server_;
  std::thread keep_alive_;
  std::atomic<bool> running_{false};
  // Set from the start of Run to the end of Stop: while it is set and
  // running_ is clear, serving is ending and waiting requests are dropped.
  std::atomic<bool> serving_{false};
  // Held while a message is parsed, run and answered.
  std::mutex request_mutex_;
  // Stop may come from another thread while Run's own Stop runs.
  std::mutex stop_mutex_;

  friend void InstallStopHandlers(SimulationController& controller);
};

// Points the stop signals at `controller`: SIGINT and SIGTERM clear its
// running flag, as they do while SimulationController::Run serves.
void InstallStopHandlers(SimulationController& controller);

// The SIGINT and SIGTERM handler: clears the running flag of the serving
// controller, if any. Safe in a signal handler: it only stores to an atomic.
void OnStopSignal(int signal);

}  // namespace KestravaBase
