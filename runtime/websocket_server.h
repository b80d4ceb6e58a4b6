#pragma once
// WebSocketServer: a small websocket server for text messages, with one
// thread per connection on which everything about that connection is
// reported (open, each message in order, close), so a handler may take as
// long as it needs without holding up other connections.
//
// The server is careful with its peers:
// - the opening handshake (HTTP upgrade) must complete within
//   `handshake_timeout`; a handshake whose Origin header names a web page
//   that is not allowed (see OriginAllowed) is refused with 403;
// - at most `max_connections` connections are open (handshakes included);
//   one more is closed at once;
// - a message larger than `max_message_bytes` closes its connection;
// - the bytes of requests that all connections buffer at once (read or
//   being read, not yet handled) stay within `max_buffered_bytes`, beyond a
//   small allowance each: a connection whose message outgrows its allowance
//   waits, unread, until the others' messages make room as they are
//   handled or closed (one such message may always be read in full);
// - a message must arrive whole within `message_timeout` of its first
//   bytes (time spent waiting for room aside), or its connection is closed
//   with 1008 (policy violation) and whatever it held of the shared budget
//   is given back, so stalled peers cannot keep the budget from the others;
// - permessage-deflate is agreed with a peer that offers it;
// - a connection reads its next message only after the previous one was
//   handled and its replies were written, so a peer that does not read
//   cannot make the server queue without bound;
// - Stop returns promptly whatever the peers do: idle, half-open and
//   vanished connections are closed, replies not yet written are dropped.
// No pings are sent, and an open connection between messages has no idle
// time-out.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KestravaBase {

// One open connection, as handlers see it.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // Queues `text` as one text message. Never blocks; on a closed connection
  // (or a stopped server) the message is dropped.
  virtual void Send(const std::string& text) = 0;
  // The connection's number in the server's order of acceptance, as text.
  virtual const std::string& Id() const = 0;
};

enum class WebSocketEvent { kOpen, kMessage, kClose, kError };

// kOpen, kMessage (text: the payload) and kClose run on the connection's
// thread; kError (text: the reason) runs on the server's own thread and
// concerns a connection that never opened or failed while open. A handler
// that throws on a connection's thread (for example std::bad_alloc) ends that
// connection, reported as kError; one that throws on the server's thread (in
// kError) is reported on standard error. Either way the server goes on.
using WebSocketHandler = std::function<void(WebSocketEvent event, WebSocketConnection& connection,
                                            const std::string& text)>;

struct WebSocketSettings {
  std::string host = "127.0.0.1";  // IPv4 address to listen on
  int port = 0;                    // 0: any free port (see WebSocketServer::Port)
  int backlog = 5;
  std::size_t max_connections = 128;
  std::chrono::milliseconds handshake_timeout{3000};
  std::size_t max_message_bytes = std::size_t{64} << 20;
  std::size_t max_buffered_bytes = std::size_t{128} << 20;
  // From the first bytes of a message to its last. Time the server makes a
  // message wait for room in the shared budget does not count.
  std::chrono::milliseconds message_timeout{30000};
  // Origins allowed besides the loopback ones, compared as written.
  std::vector<std::string> allowed_origins;
};

// True when a handshake that carries this Origin header may go on: an http
// or https origin on localhost, 127.0.0.1 or [::1] with any port, or one of
// `allowed`. A handshake without an Origin header (not sent by a browser)
// is not asked about.
bool OriginAllowed(const std::string& origin, const std::vector<std::string>& allowed);

class WebSocketServer {
 public:
  WebSocketServer(WebSocketSettings settings, WebSocketHandler handler);
  // Stops the server first when it is still running.
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  // Opens the listening socket; false with the reason in *error when it
  // cannot (for example an address that is not IPv4, or a port in use).
  bool Listen(std::string* error);
  // Starts accepting on a thread of its own. Call after a successful Listen.
  void Start();
  // Closes every connection and the listening socket and ends the server's
  // threads. Waits for handlers that are running to return; handlers that
  // did not start yet never run. Calling it again does nothing.
  void Stop();

  // The port listened on (the chosen one when the settings asked for 0).
  int Port() const;
  // The bytes the connections hold now of `max_buffered_bytes`: reserved for
  // messages being read, and the size of messages read but not yet handled.
  // 0 when no connection reads or handles a large message. Any thread; for
  // tests and diagnostics.
  std::size_t HeldBytes() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace KestravaBase
