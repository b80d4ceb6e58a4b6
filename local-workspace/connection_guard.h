#pragma once
// How a connection is served, in place of cpp-httplib 0.11's own loop. The
// library reads a request head with a time-out per recv and no bound on its
// size: a client that trickles a header line every few seconds holds a worker
// for as long as it likes, a handful of such clients hold them all, and a
// gigabyte of header lines is read into memory. Here every head (with the TLS
// handshake before the first) must be complete by a deadline and within a
// size; an idle keep-alive connection is closed after a short wait; a server
// that stops no longer waits for heads that are still arriving.
//
// The library's request parsing and routing are kept: ServeConnection only
// owns the socket, the TLS session and the stream the library reads from.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include <httplib.h>

namespace KestravaBase::LocalWorkspace {

struct ConnectionLimits {
  // From the moment a connection is accepted (or, on a kept-alive connection,
  // from the end of the previous reply) until its request head has been read.
  std::chrono::milliseconds head_time{10000};
  // The least time a connection gets once a worker takes it, even when it
  // waited for one past its deadline (bounded by head_time).
  std::chrono::milliseconds head_grace{500};
  // The request line and the header lines with their line ends. A larger
  // head is answered with 431 and the connection is closed.
  std::size_t head_bytes = 32 * 1024;
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds keep_alive_idle{2000};
  // Per read and write once the head is in (bodies, replies).
  std::chrono::milliseconds io_time{5000};
  std::size_t requests_per_connection = 5;
};

// The library's own processing of one request from a stream (the protected
// httplib::Server::process_request).
using RequestProcessor =
    std::function<bool(httplib::Stream& stream, bool close_connection, bool& connection_closed,
                       const std::function<void(httplib::Request&)>& setup_request)>;

// Serves the accepted socket until the client leaves, a limit is reached or
// the listening socket is closed; closes it. tls is the server context for a
// TLS server, null for plain HTTP. Returns whether the last request was
// served.
bool ServeConnection(socket_t sock, SSL_CTX* tls, const std::atomic<socket_t>& listening,
                     const ConnectionLimits& limits, const RequestProcessor& process);

// The worker pool the servers use: threads, and each connection's head
// deadline counted from its accept, also while it waits for a free worker.
httplib::TaskQueue* NewConnectionQueue(std::size_t threads);

}  // namespace KestravaBase::LocalWorkspace
