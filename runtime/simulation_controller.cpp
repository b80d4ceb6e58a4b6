#include "runtime/simulation_controller.h"

#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "model/json_nesting.h"
#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

// The member `key` of `object`, moved out; null when absent.
json Take(json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() ? std::move(*found) : json();
}

const char kRunSimulation[] = "runSimulation";
// Deeper requests are refused before parsing: copying a parsed value
// recurses once per level.
constexpr int kMaxNesting = 512;
constexpr std::chrono::milliseconds kPoll{100};

// The running flag of the controller that serves, for the signal handlers.
std::atomic<std::atomic<bool>*> ActiveStopFlag{nullptr};

// Lines from the connections' threads must not interleave.
void Say(std::ostream& out, const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  out << line << '\n' << std::flush;
}

// KESTRAVA_WS_ORIGINS: a comma-separated list, blanks around names ignored.
std::vector<std::string> AllowedOrigins() {
  std::vector<std::string> origins;
  std::stringstream list(GetEnv("KESTRAVA_WS_ORIGINS"));
  std::string item;
  while (std::getline(list, item, ',')) {
    const auto first = item.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const auto last = item.find_last_not_of(" \t");
    origins.push_back(item.substr(first, last - first + 1));
  }
  return origins;
}

void SetStopAction(void (*action)(int)) {
  struct sigaction handler {};
  handler.sa_handler = action;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGINT, &handler, nullptr);
  sigaction(SIGTERM, &handler, nullptr);
}

}  // namespace

void OnStopSignal(int) {
  std::atomic<bool>* flag = ActiveStopFlag.load();
  if (flag != nullptr) flag->store(false);
}

void InstallStopHandlers(SimulationController& controller) {
  ActiveStopFlag.store(&controller.running_);
  SetStopAction(OnStopSignal);
}

SimulationController::SimulationController() = default;

SimulationController::~SimulationController() {
  StopServer();
  if (keep_alive_.joinable()) keep_alive_.join();
}

void SimulationController::SetRunCallback(RunCallback callback) {
  run_callback_ = std::move(callback);
}

void SimulationController::Run(int port, const std::string& host) {
  {
    // A Stop from another thread waits until serving has started.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    running_ = true;
    serving_ = true;
    StartWebSocketServer(port, host);
    InstallStopHandlers(*this);
    keep_alive_ = std::thread(&SimulationController::KeepAlive, this);
  }
  Say(std::cout, "[sim] running - press Ctrl-C to stop");
  while (running_) std::this_thread::sleep_for(kPoll);
  Say(std::cout, "[sim] shutdown requested");
  Stop();
}

bool SimulationController::StartWebSocketServer(int port, const std::string& host) {
  WebSocketSettings settings;
  settings.host = host;
  settings.port = port;
  settings.allowed_origins = AllowedOrigins();
  server_.reset();
  server_ = std::make_unique<WebSocketServer>(
      settings, [this](WebSocketEvent event, WebSocketConnection& connection,
                       const std::string& text) { OnWebSocketEvent(event, connection, text); });
  std::string error;
  if (!server_->Listen(&error)) {
    Say(std::cerr,
        "[ws] failed to listen on " + host + ":" + std::to_string(port) + " \u2014 " + error);
    server_.reset();
    return false;
  }
  server_->Start();
  Say(std::cout, "[ws] listening on ws://" + host + ":" + std::to_string(server_->Port()));
  return true;
}

void SimulationController::Stop() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  running_ = false;
  ActiveStopFlag.store(nullptr);
  SetStopAction(SIG_DFL);
  StopServer();
  if (keep_alive_.joinable() && keep_alive_.get_id() != std::this_thread::get_id())
    keep_alive_.join();
  serving_ = false;
}

void SimulationController::StopServer() {
  if (server_ == nullptr) return;
  server_->Stop();
  server_.reset();
}

void SimulationController::KeepAlive() {
  while (running_) std::this_thread::sleep_for(kPoll);
}

void SimulationController::OnWebSocketEvent(WebSocketEvent event, WebSocketConnection& connection,
                                            const std::string& text) {
  switch (event) {
    case WebSocketEvent::kMessage:
      HandleMessage(text, connection);
      break;
    case WebSocketEvent::kOpen:
      Say(std::cout, "[ws] client connected: " + connection.Id());
      break;
    case WebSocketEvent::kClose:
      Say(std::cout, "[ws] client disconnected: " + connection.Id());
      break;
    case WebSocketEvent::kError:
      Say(std::cerr, "[ws] error: " + text);
      break;
  }
}

void SimulationController::HandleMessage(const std::string& text, WebSocketConnection& connection) {
  // A parsed request takes many times the memory of its text, and the
  // simulation has no lock of its own: requests are parsed, held and run one
  // at a time, whichever connection asked, until answered.
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (Ending()) return;
  std::string name;
  try {
    AnswerMessage(text, connection, name);
  } catch (const std::exception& error) {
    // Only a reply that could not be built or queued gets here (out of
    // memory, with the request gone by now): one more, short, try.
    SendError(connection, name == kRunSimulation ? "simulation_error" : "invalid_message",
              error.what(), name);
  }
}

bool SimulationController::Ending() const { return serving_ && !running_; }

void SimulationController::AnswerMessage(const std::string& text, WebSocketConnection& connection,
                                         std::string& name) {
  json request;
  if (!JsonNestingWithin(text, kMaxNesting)) {
    SendError(connection, "invalid_message",
              "malformed JSON: nested deeper than " + std::to_string(kMaxNesting) + " levels", "");
    return;
  }
  try {
    request = json::parse(text);
  } catch (const std::exception& error) {
    SendError(connection, "invalid_message", std::string("malformed JSON: ") + error.what(), "");
    return;
  }
  const auto type = request.is_object() ? request.find("type") : request.end();
  if (!request.is_object() || type == request.end() || !type->is_string()) {
    SendError(connection, "invalid_message", "missing or non-string 'type' field", "");
    return;
  }
  name = type->get<std::string>();
  if (name == kRunSimulation) {
    HandleRunSimulation(request, connection);
  } else {
    SendError(connection, "unknown_type", "unknown message type: " + name, name);
  }
}

void SimulationController::HandleRunSimulation(json& request, WebSocketConnection& connection) {
  try {
    // The request's members are handed on, not copied.
    json inputs = Take(request, "inputs");
    json parameters = Take(request, "parameters");
    request = json();
    // A stop that came while the request was parsed drops it with its
    // connection.
    if (Ending()) return;
    json document;
    if (run_callback_) document = run_callback_(inputs, parameters);
    // What the run was given is not needed for the reply.
    inputs = json();
    parameters = json();
    SendResults(connection, document, kRunSimulation);
  } catch (const std::exception& error) {
    SendError(connection, "simulation_error", error.what(), kRunSimulation);
  }
}

void SimulationController::SendResults(WebSocketConnection& connection, const json& document,
                                       const std::string& request_type) {
  // Written around the document, which may be large, rather than from a
  // reply object holding a copy of it; the same text as the object's dump
  // (members in sorted order).
  std::string reply = "{\"requestType\":" + json(request_type).dump() + ",\"results\":";
  reply += document.dump();
  reply += ",\"type\":\"results\"}";
  connection.Send(reply);
}

void SimulationController::SendError(WebSocketConnection& connection, const std::string& code,
                                     const std::string& message, const std::string& request_type) {
  json reply = {
      {"type", "error"}, {"code", code}, {"message", message}, {"requestType", request_type}};
  // An error text may quote bytes that are not UTF-8; the reply must still go.
  connection.Send(reply.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace KestravaBase
