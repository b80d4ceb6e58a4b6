// The websocket server on Boost.Beast. All of Beast stays in this file: it is
// slow to compile, and no header of the library shows a Boost type.
//
// Threads: one I/O thread runs every socket operation; each open connection
// has a thread of its own that reports its events to the handler in order.
// Session state marked "I/O thread" is touched only there.
#include "runtime/websocket_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace KestravaBase {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// How long a close (at a stop, or of a message past its deadline) waits for
// the peer's answer before it drops the connection.
constexpr std::chrono::milliseconds kCloseGrace{100};
// How long a stop waits for the I/O thread before it cuts it short.
constexpr std::chrono::milliseconds kStopDeadline{700};
// Pause after a failed accept (for example no file descriptor left), so the
// accept loop does not spin.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// A message is read in pieces of at most this size; up to this size it is
// read without asking the shared budget, so small requests never wait for
// large ones.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsPort(const std::string& text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool LoopbackOrigin(const std::string& origin) {
  const std::string text = Lower(origin);
  std::string rest;
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = scheme;
    if (text.compare(0, prefix.size(), prefix) == 0) rest = text.substr(prefix.size());
  }
  if (rest.empty()) return false;
  for (const std::string host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (rest == host) return true;
    if (rest.compare(0, host.size() + 1, host + ":") == 0 && IsPort(rest.substr(host.size() + 1))) {
      return true;
    }
  }
  return false;
}

bool Quiet(const beast::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == websocket::error::closed ||
         ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::bad_descriptor;
}

// Standard error gets what the server's own thread cannot hand to anyone:
// it must go on accepting and serving whatever failed.
void Complain(const char* what, const char* detail, const std::string& context) noexcept {
  try {
    std::cerr << "[ws] " << what << detail << " (" << context << ")\n" << std::flush;
  } catch (...) {
  }
}

class Session;

// What a connection needs of its server.
struct ServerCore {
  ServerCore(WebSocketSettings settings, WebSocketHandler handler)
      : settings(std::move(settings)), handler(std::move(handler)) {}

  // I/O thread: reports an error to the handler. The accept loop and the
  // connections' bookkeeping run on this thread, so nothing the handler
  // throws may unwind through them.
  void ReportError(WebSocketConnection& connection, const std::string& reason) noexcept;

  // I/O thread: a connection whose message outgrows kReadChunk reserves the
  // largest message it may still read, and keeps the message's own size
  // until it has been handled. A reservation is granted while the held
  // bytes leave room for it, or when nothing is held, in order of asking.
  // The bytes granted, or 0 when the session was queued (it hears of its
  // grant through Session::Reserved). A session is queued at most once.
  std::size_t Reserve(const std::shared_ptr<Session>& session);
  void Release(std::size_t bytes);
  bool Grantable() const {
    return held_bytes == 0 ||
           held_bytes + settings.max_message_bytes <= settings.max_buffered_bytes;
  }

  const WebSocketSettings settings;
  const WebSocketHandler handler;
  // Destroyed after everything of the server that holds sockets or timers.
  asio::io_context io{1};
  std::atomic<bool> stopping{false};
  // Written on the I/O thread only; read anywhere (WebSocketServer::HeldBytes).
  std::atomic<std::size_t> held_bytes{0};
  std::deque<std::weak_ptr<Session>> reserving;  // I/O thread
};

using TextBuffer = asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>;

class Session final : public WebSocketConnection, public std::enable_shared_from_this<Session> {
 public:
  Session(ServerCore& server, tcp::socket socket, std::string id)
      : server_(server), ws_(std::move(socket)), id_(std::move(id)), clock_(server.io) {}

  const std::string& Id() const override { return id_; }

  void Send(const std::string& text) override {
    // One copy of a reply, whatever its size, until it is written.
    asio::post(server_.io, [self = shared_from_this(), text]() mutable {
      if (self->closed_) return;
      self->outbox_.push_back(std::move(text));
      if (!self->writing_) self->Write();
    });
  }

  // I/O thread: reads the HTTP upgrade request within the handshake time.
  void Begin() {
    parser_.emplace();
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(server_.settings.handshake_timeout);
    http::async_read(
        beast::get_lowest_layer(ws_), buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRequest(ec); });
  }

  // I/O thread: at a stop.
  void Shutdown() { Close(websocket::close_code::going_away, ""); }

  bool Closed() const { return closed_; }

  // I/O thread: the reservation the connection waited for was granted.
  void Reserved(std::size_t bytes) {
    queued_ = false;
    reserved_ = bytes;
    if (closing_) return;
    StartClock();
    ReadNext();
  }

  // True once the connection is closed and its thread, if any, has ended.
  bool Done() const { return closed_ && (!worker_.joinable() || worker_done_); }

  // Ends the connection's thread (after the handler it is running returns)
  // and waits for it. Any thread but the I/O thread while it runs.
  void Join() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    cv_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

 private:
  void Error(const std::string& reason) {
    if (server_.stopping) return;
    server_.ReportError(*this, reason);
  }

  // Ends the connection after a failed operation; an ordinary close, a stop
  // or the end of a close the server began is not reported as an error.
  bool Failed(beast::error_code ec, const std::string& context) {
    if (!ec) return false;
    if (!Quiet(ec) && !closing_) Error(context + ec.message());
    Finish();
    return true;
  }

  // An idle open connection is asked to close, and the peer given a moment
  // to answer; anything else is dropped at once.
  void Close(websocket::close_code code, const char* reason) {
    if (closed_ || closing_) return;
    if (!open_ || writing_) {
      Finish();
      return;
    }
    closing_ = true;
    StopClock();
    ws_.set_option(
        websocket::stream_base::timeout{kCloseGrace, websocket::stream_base::none(), false});
    ws_.async_close(websocket::close_reason(code, reason),
                    [self = shared_from_this()](beast::error_code) { self->Finish(); });
    // The close may wait on a read that a stalled peer never completes.
    clock_.expires_after(kCloseGrace);
    clock_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Finish();
    });
  }

  // I/O thread: the message being read must arrive whole by its deadline.
  // Its clock runs only while the connection may read it: it stops while
  // the message waits for a reservation, and resumes, with the time that
  // was left, once the reservation is granted.
  void StartClock() {
    clock_running_ = true;
    clock_.expires_after(message_time_left_);
    clock_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A wait that had completed before the clock was stopped or restarted
      // still comes here.
      if (ec || !self->clock_running_ || std::chrono::steady_clock::now() < self->clock_.expiry())
        return;
      self->OnMessageTimeout();
    });
  }

  void StopClock() {
    if (!clock_running_) return;
    clock_running_ = false;
    clock_.cancel();
  }

  void PauseClock() {
    if (!clock_running_) return;
    message_time_left_ = std::max(clock_.expiry() - std::chrono::steady_clock::now(),
                                  std::chrono::steady_clock::duration::zero());
    StopClock();
  }

  void OnMessageTimeout() {
    clock_running_ = false;
    Error("connection " + id_ + ": a message did not arrive whole within " +
          std::to_string(server_.settings.message_timeout.count()) + " ms");
    // Finish gives back the reservation.
    Close(websocket::close_code::policy_error, "message timeout");
  }

  void OnRequest(beast::error_code ec) {
    if (Failed(ec, "handshake with connection " + id_ + " failed: ")) return;
    auto request = parser_->release();
    parser_.reset();
    const auto origin = request.find(http::field::origin);
    if (origin != request.end() &&
        !OriginAllowed(std::string(origin->value()), server_.settings.allowed_origins)) {
      Error("connection " + id_ + " refused: origin '" + std::string(origin->value()) +
            "' is not allowed");
      Refuse(request.version());
      return;
    }
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{server_.settings.handshake_timeout,
                                                   websocket::stream_base::none(), false});
    ws_.read_message_max(server_.settings.max_message_bytes);
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    ws_.set_option(deflate);
    ws_.text(true);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code accept_ec) {
      self->OnAccept(accept_ec);
    });
  }

  void Refuse(unsigned version) {
    auto response =
        std::make_shared<http::response<http::string_body>>(http::status::forbidden, version);
    response->set(http::field::content_type, "text/plain");
    response->keep_alive(false);
    response->body() = "origin not allowed\n";
    response->prepare_payload();
    http::async_write(
        beast::get_lowest_layer(ws_), *response,
        [self = shared_from_this(), response](beast::error_code, std::size_t) { self->Finish(); });
  }

  void OnAccept(beast::error_code ec) {
    if (Failed(ec, "handshake with connection " + id_ + " failed: ")) return;
    buffer_ = beast::flat_buffer();
    text_buffer_.emplace(text_, server_.settings.max_message_bytes);
    open_ = true;
    worker_ = std::thread([self = shared_from_this()] { self->Work(); });
    ReadNext();
  }

  // The next message is read only when the last one was handled and every
  // reply went out: a peer that stops reading stops being read. A message
  // that outgrows kReadChunk is read further only under a reservation.
  void ReadNext() {
    if (closed_ || closing_ || reading_ || handling_ || writing_ || queued_ || !outbox_.empty())
      return;
    if (text_.size() >= kReadChunk && reserved_ == 0) {
      reserved_ = server_.Reserve(shared_from_this());
      if (reserved_ == 0) {
        queued_ = true;
        PauseClock();
        return;
      }
    }
    reading_ = true;
    ws_.async_read_some(
        *text_buffer_, kReadChunk,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    reading_ = false;
    if (ec || closing_) {
      // No read is pending any more: the partial message can go. So does a
      // message that arrives while the connection closes.
      text_buffer_.reset();
      std::string().swap(text_);
    }
    if (Failed(ec, "connection " + id_ + ": ") || closing_) return;
    if (!ws_.is_message_done()) {
      if (!message_begun_) {
        message_begun_ = true;
        message_time_left_ = server_.settings.message_timeout;
        StartClock();
      }
      ReadNext();
      return;
    }
    message_begun_ = false;
    StopClock();
    handling_ = true;
    if (reserved_ > text_.size()) {
      server_.Release(reserved_ - text_.size());
      reserved_ = text_.size();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inbox_ = std::move(text_);
    }
    text_.clear();
    text_buffer_.emplace(text_, server_.settings.max_message_bytes);
    cv_.notify_one();
  }

  // I/O thread: the message was handled, or the connection is over.
  void ReleaseReservation() {
    const std::size_t bytes = reserved_;
    reserved_ = 0;
    if (bytes > 0) server_.Release(bytes);
  }

  void Write() {
    writing_ = true;
    ws_.async_write(
        asio::buffer(outbox_.front()),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); });
  }

  void OnWrite(beast::error_code ec) {
    writing_ = false;
    // The connection may have ended while the write went out; only then
    // may the text it wrote go.
    if (closed_) {
      outbox_.clear();
      return;
    }
    if (Failed(ec, "connection " + id_ + ": ")) return;
    outbox_.pop_front();
    if (!outbox_.empty()) {
      Write();
    } else {
      ReadNext();
    }
  }

  // I/O thread: the connection is over; its thread reports the close.
  void Finish() {
    if (closed_) return;
    closed_ = true;
    clock_running_ = false;
    clock_.cancel();
    // Replies not yet written are dropped; the one being written stays until
    // its write completes, since the stream may still read it (a compressed
    // reply is deflated piece by piece as it goes out).
    outbox_.erase(writing_ ? std::next(outbox_.begin()) : outbox_.begin(), outbox_.end());
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    cv_.notify_one();
    // A message being handled keeps its reservation until its handler
    // returns; otherwise nothing of this connection is read any more.
    if (!handling_) ReleaseReservation();
  }

  // The connection's thread.
  void Work() {
    Report(WebSocketEvent::kOpen, std::string());
    for (;;) {
      {
        std::string message;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          cv_.wait(lock, [&] { return ended_ || inbox_.has_value(); });
          // A closed connection's unread message is dropped: nobody is
          // there to read the reply, and a stop must not wait for it.
          if (ended_) {
            inbox_.reset();
            break;
          }
          message = std::move(*inbox_);
          inbox_.reset();
        }
        Report(WebSocketEvent::kMessage, message);
      }
      asio::post(server_.io, [self = shared_from_this()] {
        self->handling_ = false;
        self->ReleaseReservation();
        self->ReadNext();
      });
    }
    // A message read but dropped unhandled gives its bytes back.
    asio::post(server_.io, [self = shared_from_this()] {
      self->handling_ = false;
      self->ReleaseReservation();
    });
    Report(WebSocketEvent::kClose, std::string());
    worker_done_ = true;
  }

  // The connection's thread: a handler that throws ends the connection,
  // not the process.
  void Report(WebSocketEvent event, const std::string& text) {
    try {
      server_.handler(event, *this, text);
    } catch (const std::exception& error) {
      Abandon(error.what());
    } catch (...) {
      Abandon("unknown error");
    }
  }

  void Abandon(const char* what) {
    try {
      asio::post(server_.io, [self = shared_from_this(), reason = std::string(what)] {
        self->Error("connection " + self->id_ + ": " + reason);
        self->Finish();
      });
    } catch (...) {
      // Without memory even for the report, the connection ends when the
      // server stops.
    }
  }

  ServerCore& server_;
  websocket::stream<beast::tcp_stream> ws_;
  const std::string id_;
  beast::flat_buffer buffer_;  // the opening handshake
  std::optional<http::request_parser<http::empty_body>> parser_;

  // I/O thread.
  std::string text_;  // the message being read
  std::optional<TextBuffer> text_buffer_;
  std::size_t reserved_ = 0;
  std::deque<std::string> outbox_;
  // The message's deadline; at a close, the close's.
  asio::steady_timer clock_;
  std::chrono::steady_clock::duration message_time_left_{};
  bool clock_running_ = false;
  bool message_begun_ = false;  // part of a message was read, not all of it
  bool queued_ = false;         // waiting for a reservation
  bool open_ = false;
  bool closing_ = false;  // a close frame went, or is going, out
  bool closed_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool handling_ = false;

  // Shared with the connection's thread.
  std::thread worker_;
  std::atomic<bool> worker_done_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> inbox_;
  bool ended_ = false;
};

void ServerCore::ReportError(WebSocketConnection& connection, const std::string& reason) noexcept {
  try {
    handler(WebSocketEvent::kError, connection, reason);
  } catch (const std::exception& error) {
    Complain("error handler failed: ", error.what(), reason);
  } catch (...) {
    Complain("error handler failed: ", "unknown exception", reason);
  }
}

std::size_t ServerCore::Reserve(const std::shared_ptr<Session>& session) {
  if (reserving.empty() && Grantable()) {
    held_bytes += settings.max_message_bytes;
    return settings.max_message_bytes;
  }
  reserving.push_back(session);
  return 0;
}

void ServerCore::Release(std::size_t bytes) {
  held_bytes -= bytes;
  while (!reserving.empty() && Grantable()) {
    const std::shared_ptr<Session> next = reserving.front().lock();
    reserving.pop_front();
    if (next == nullptr || next->Closed()) continue;
    held_bytes += settings.max_message_bytes;
    next->Reserved(settings.max_message_bytes);
  }
}

}  // namespace

bool OriginAllowed(const std::string& origin, const std::vector<std::string>& allowed) {
  if (LoopbackOrigin(origin)) return true;
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

class WebSocketServer::Impl : public ServerCore {
 public:
  using ServerCore::ServerCore;

  // I/O thread: waits for the next connection (or, after a failed accept,
  // for the moment to try again).
  void Accept();
  void Admit(tcp::socket socket);
  void Reap();
  void Stop();
  // The I/O thread's body.
  void RunIo();

  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::thread io_thread;
  std::list<std::shared_ptr<Session>> sessions;  // I/O thread while running
  std::uint64_t next_id = 0;
  bool accepting = false;  // I/O thread: Accept's wait is pending
  bool started = false;
  bool stopped = false;

  std::mutex io_mutex;
  std::condition_variable io_done_cv;
  bool io_done = false;
};

void WebSocketServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    accepting = false;
    if (stopping || !acceptor.is_open()) return;
    if (ec) {
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](beast::error_code wait_ec) {
        accepting = false;
        if (!wait_ec) Accept();
      });
      accepting = true;
      return;
    }
    try {
      Admit(std::move(socket));
    } catch (const std::exception& error) {
      Complain("a connection could not be set up: ", error.what(), "it was dropped");
    } catch (...) {
      Complain("a connection could not be set up: ", "unknown exception", "it was dropped");
    }
    Accept();
  });
  accepting = true;
}

void WebSocketServer::Impl::Admit(tcp::socket socket) {
  Reap();
  auto session = std::make_shared<Session>(*this, std::move(socket), std::to_string(next_id++));
  if (sessions.size() >= settings.max_connections) {
    ReportError(*session, "connection " + session->Id() + " refused: " +
                              std::to_string(settings.max_connections) + " connections are open");
    session->Shutdown();
    return;
  }
  sessions.push_back(session);
  try {
    session->Begin();
  } catch (...) {
    session->Shutdown();
    throw;
  }
}

void WebSocketServer::Impl::RunIo() {
  for (;;) {
    // An operation that fails (for example out of memory) leaves its
    // connection idle, and a stop still closes it; the other connections are
    // served on, and new ones accepted.
    try {
      if (!accepting && !stopping && acceptor.is_open()) Accept();
      io.run();
      break;
    } catch (const std::exception& error) {
      Complain("the server's thread failed: ", error.what(), "serving goes on");
    } catch (...) {
      Complain("the server's thread failed: ", "unknown exception", "serving goes on");
    }
  }
  std::lock_guard<std::mutex> lock(io_mutex);
  io_done = true;
  io_done_cv.notify_all();
}

void WebSocketServer::Impl::Reap() {
  for (auto it = sessions.begin(); it != sessions.end();) {
    if ((*it)->Done()) {
      (*it)->Join();
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
}

void WebSocketServer::Impl::Stop() {
  if (stopped) return;
  stopped = true;
  stopping = true;
  if (started) {
    asio::post(io, [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
      retry.cancel();
      for (auto& session : sessions) session->Shutdown();
    });
    {
      std::unique_lock<std::mutex> lock(io_mutex);
      if (!io_done_cv.wait_for(lock, kStopDeadline, [&] { return io_done; })) io.stop();
    }
    io_thread.join();
  }
  beast::error_code ignored;
  acceptor.close(ignored);
  for (auto& session : sessions) session->Join();
  sessions.clear();
}

WebSocketServer::WebSocketServer(WebSocketSettings settings, WebSocketHandler handler)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(handler))) {}

WebSocketServer::~WebSocketServer() { Stop(); }

bool WebSocketServer::Listen(std::string* error) {
  beast::error_code ec;
  const auto address = asio::ip::make_address_v4(impl_->settings.host, ec);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(impl_->settings.port));
  tcp::acceptor& acceptor = impl_->acceptor;
  if (!ec) acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(impl_->settings.backlog, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    if (error != nullptr) *error = ec.message();
    return false;
  }
  return true;
}

void WebSocketServer::Start() {
  if (impl_->started || impl_->stopped) return;
  impl_->started = true;
  impl_->io_thread = std::thread([impl = impl_.get()] { impl->RunIo(); });
}

void WebSocketServer::Stop() { impl_->Stop(); }

std::size_t WebSocketServer::HeldBytes() const { return impl_->held_bytes.load(); }

int WebSocketServer::Port() const {
  beast::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? impl_->settings.port : endpoint.port();
}

}  // namespace KestravaBase
