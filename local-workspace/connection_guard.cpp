#include "local-workspace/connection_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "local-workspace/connection_end.h"

namespace KestravaBase::LocalWorkspace {
namespace {

using Clock = std::chrono::steady_clock;

// Set by the worker pool for the connection its thread is about to serve.
thread_local std::optional<Clock::time_point> accepted_at;

// Waits are cut into slices so that a stopping server is noticed.
constexpr std::chrono::milliseconds kSlice{100};

const char kHeadTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: "
    "0\r\n\r\n";

void Address(int fd, bool own, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  const int status = own ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)
                         : ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
  if (status != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) ip = text;
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text)) ip = text;
    port = ntohs(in6.sin6_port);
  }
}

// The stream the library reads requests from and writes replies to. The
// socket is non-blocking; every wait is a poll with its own end, so no
// single slow peer can stretch it. While a head is being read, reads end at
// the head's deadline and stop at its size.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(int fd, SSL* ssl, const std::atomic<socket_t>& listening,
                const ConnectionLimits& limits)
      : fd_(fd), ssl_(ssl), listening_(listening), limits_(limits) {}

  bool Handshake(Clock::time_point deadline) {
    for (;;) {
      ::ERR_clear_error();
      const int result = ::SSL_accept(ssl_);
      if (result == 1) return true;
      if (!WaitForSsl(result, deadline, true)) return false;
    }
  }

  // Whether the next request starts before `until`.
  bool AwaitRequest(Clock::time_point until) { return Buffered() || Wait(POLLIN, until, true); }

  void ExpectHead(Clock::time_point deadline) {
    in_head_ = true;
    head_deadline_ = deadline;
    head_read_ = 0;
  }
  void HeadRead() { in_head_ = false; }
  bool Broken() const { return broken_; }
  // Whether a head over the size was answered with 431.
  bool Refused() const { return refused_; }

  bool is_readable() const override {
    return Buffered() || Wait(POLLIN, Clock::now() + limits_.io_time, false);
  }
  bool is_writable() const override {
    return !broken_ && Wait(POLLOUT, Clock::now() + limits_.io_time, false);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (broken_) return -1;
    if (begin_ == end_) {
      const ssize_t filled = Fill();
      if (filled <= 0) {
        broken_ = true;
        return filled;
      }
    }
    std::size_t take = std::min(size, end_ - begin_);
    if (in_head_) {
      if (head_read_ >= limits_.head_bytes) {
        WriteAll(kHeadTooLarge, sizeof kHeadTooLarge - 1);
        broken_ = refused_ = true;
        return -1;
      }
      take = std::min(take, limits_.head_bytes - head_read_);
      head_read_ += take;
    }
    std::memcpy(ptr, buffer_ + begin_, take);
    begin_ += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (broken_) return -1;
    const ssize_t written = WriteSome(ptr, size, Clock::now() + limits_.io_time);
    if (written < 0) broken_ = true;
    return written;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(fd_, false, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(fd_, true, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool Buffered() const { return begin_ < end_ || (ssl_ && ::SSL_pending(ssl_) > 0); }

  // Until the descriptor is ready for `events` (or broken, which the next
  // call then reports); false at `until` and, when asked, once the server
  // stops listening.
  bool Wait(short events, Clock::time_point until, bool stop_with_server) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      if (stop_with_server && listening_.load() == INVALID_SOCKET) return false;
      pollfd waiting{fd_, events, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::min(left, kSlice).count()));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  // After an SSL call returned `result`: waits as the session asks and
  // returns true to retry, false when the call failed.
  bool WaitForSsl(int result, Clock::time_point until, bool stop_with_server) const {
    switch (::SSL_get_error(ssl_, result)) {
      case SSL_ERROR_WANT_READ:
        return Wait(POLLIN, until, stop_with_server);
      case SSL_ERROR_WANT_WRITE:
        return Wait(POLLOUT, until, stop_with_server);
      default:
        return false;
    }
  }

  Clock::time_point ReadDeadline() const {
    return in_head_ ? head_deadline_ : Clock::now() + limits_.io_time;
  }

  // Refills the empty buffer: the count read, 0 when the peer closed, -1 on
  // failure or when the wait ran out.
  ssize_t Fill() {
    begin_ = end_ = 0;
    const auto until = ReadDeadline();
    for (;;) {
      if (ssl_) {
        ::ERR_clear_error();
        const int result = ::SSL_read(ssl_, buffer_, sizeof buffer_);
        if (result > 0) {
          end_ = static_cast<std::size_t>(result);
          return result;
        }
        if (::SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN) return 0;
        if (!WaitForSsl(result, until, in_head_)) return -1;
      } else {
        const ssize_t result = ::recv(fd_, buffer_, sizeof buffer_, 0);
        if (result >= 0) {
          end_ = static_cast<std::size_t>(result);
          return result;
        }
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLIN, until, in_head_)) return -1;
      }
    }
  }

  ssize_t WriteSome(const char* ptr, std::size_t size, Clock::time_point until) {
    if (size == 0) return 0;
    for (;;) {
      if (ssl_) {
        ::ERR_clear_error();
        const int result =
            ::SSL_write(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (result > 0) return result;
        if (!WaitForSsl(result, until, false)) return -1;
      } else {
        const ssize_t result = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        if (result >= 0) return result;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLOUT, until, false)) return -1;
      }
    }
  }

  void WriteAll(const char* ptr, std::size_t size) {
    const auto until = Clock::now() + limits_.io_time;
    while (size > 0) {
      const ssize_t written = WriteSome(ptr, size, until);
      if (written <= 0) return;
      ptr += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  const int fd_;
  SSL* const ssl_;
  const std::atomic<socket_t>& listening_;
  const ConnectionLimits& limits_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool in_head_ = false;
  Clock::time_point head_deadline_;
  std::size_t head_read_ = 0;
  bool broken_ = false;
  bool refused_ = false;
};

struct SslFree {
  void operator()(SSL* ssl) const { ::SSL_free(ssl); }
};

class StampedPool : public httplib::TaskQueue {
 public:
  explicit StampedPool(std::size_t threads) : pool_(threads) {}
  void enqueue(std::function<void()> task) override {
    pool_.enqueue([task = std::move(task), at = Clock::now()] {
      accepted_at = at;
      task();
      accepted_at.reset();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

}  // namespace

bool ServeConnection(socket_t sock, SSL_CTX* tls, const std::atomic<socket_t>& listening,
                     const ConnectionLimits& limits, const RequestProcessor& process) {
  // A connection that waited for a worker past its deadline still gets a
  // moment: a head that is already there is read in that time.
  const auto picked = Clock::now();
  auto deadline = std::max(accepted_at.value_or(picked) + limits.head_time,
                           picked + std::min(limits.head_grace, limits.head_time));
  TakeConnectionEnd();
  bool served = false;
  bool drained = false;
  std::unique_ptr<SSL, SslFree> ssl(tls ? ::SSL_new(tls) : nullptr);
  const int flags = ::fcntl(sock, F_GETFL);
  const bool ready = flags >= 0 && ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0 &&
                     (!tls || ssl) && (!ssl || ::SSL_set_fd(ssl.get(), sock) == 1);
  GuardedStream stream(sock, ssl.get(), listening, limits);
  if (ready && (!ssl || stream.Handshake(deadline))) {
    for (std::size_t count = 0; count < limits.requests_per_connection; ++count) {
      if (listening.load() == INVALID_SOCKET) break;
      if (count > 0) {
        const auto start = Clock::now();
        deadline = start + limits.head_time;
        if (!stream.AwaitRequest(std::min(start + limits.keep_alive_idle, deadline))) break;
      }
      stream.ExpectHead(deadline);
      bool closed = false;
      served = process(stream, count + 1 == limits.requests_per_connection, closed,
                       [&](httplib::Request& request) {
                         stream.HeadRead();
                         request.ssl = ssl.get();
                       });
      if (TakeConnectionEnd() || stream.Refused()) {
        // What the client still sends is not a request; the reply must
        // reach it all the same.
        DrainBeforeClose(sock);
        drained = true;
        break;
      }
      if (!served || closed || stream.Broken()) break;
    }
  }
  if (ssl && served && !drained && !stream.Broken()) ::SSL_shutdown(ssl.get());
  ssl.reset();
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

httplib::TaskQueue* NewConnectionQueue(std::size_t threads) { return new StampedPool(threads); }

}  // namespace KestravaBase::LocalWorkspace
