#include "tool/signal_relay.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace KestravaBase {
namespace {

constexpr int kRelayedSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP, SIGCONT};
constexpr int kRelayedCount = sizeof kRelayedSignals / sizeof kRelayedSignals[0];

// Shared with the handler, which may only read plain data: written while the
// signals are blocked, before the handler is installed or after it is gone.
struct sigaction relay_before[kRelayedCount];
bool relay_caught[kRelayedCount];
volatile std::sig_atomic_t relay_group = 0;  // 0 until Start
volatile std::sig_atomic_t relay_continues = 0;

int RelayIndex(int signal) {
  for (int i = 0; i < kRelayedCount; ++i) {
    if (kRelayedSignals[i] == signal) return i;
  }
  return -1;
}

bool Ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void SetDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Has `signal` take its default action now, also from its own handler, where
// it is blocked: raised, it waits until it is unblocked.
void ActByDefault(int signal) {
  SetDisposition(signal, SIG_DFL);
  raise(signal);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

void OnRelayedSignal(int signal, siginfo_t* info, void* context);

void InstallRelayHandler(int signal) {
  struct sigaction action {};
  action.sa_sigaction = OnRelayedSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// What SIGTSTP does by default, which the kernel skips for an orphaned
// group; the group follows this process when it goes on.
void StopLikeTheDefault(pid_t group) {
  const std::sig_atomic_t continues_before = relay_continues;
  ActByDefault(SIGTSTP);  // stops here until SIGCONT
  InstallRelayHandler(SIGTSTP);
  // The SIGCONT handler has told the group already unless the stop was
  // discarded or SIGCONT is ignored.
  if (group > 0 && relay_continues == continues_before) kill(-group, SIGCONT);
}

void OnRelayedSignal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const int index = RelayIndex(signal);
  const pid_t group = relay_group;
  if (signal == SIGCONT) relay_continues = relay_continues + 1;
  if (group > 0) kill(-group, signal);
  if (index >= 0) {
    const struct sigaction& before = relay_before[index];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler != SIG_DFL) {
      before.sa_handler(signal);
    } else if (signal == SIGTSTP) {
      StopLikeTheDefault(group);
    } else if (signal != SIGCONT) {
      EndBySignal(signal);  // as the signal would have without the relay
    }
  }
  errno = saved_errno;
}

}  // namespace

void CatchUnlessIgnored(int signal, void (*handler)(int), struct sigaction* before) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  if (before != nullptr) *before = current;
  if (Ignored(current)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void EndBySignal(int signal) { ActByDefault(signal); }

SignalRelay::SignalRelay() {
  sigemptyset(&relayed_);
  for (const int signal : kRelayedSignals) sigaddset(&relayed_, signal);
  sigprocmask(SIG_BLOCK, &relayed_, &mask_before_);
  relay_group = 0;
  for (int i = 0; i < kRelayedCount; ++i) {
    sigaction(kRelayedSignals[i], nullptr, &relay_before[i]);
    relay_caught[i] = !Ignored(relay_before[i]);
    if (relay_caught[i]) InstallRelayHandler(kRelayedSignals[i]);
  }
}

SignalRelay::~SignalRelay() { Stop(); }

void SignalRelay::InChild() const {
  for (int i = 0; i < kRelayedCount; ++i) {
    if (relay_caught[i]) SetDisposition(kRelayedSignals[i], SIG_DFL);
  }
  sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
}

void SignalRelay::Start(pid_t group) {
  relay_group = group;
  sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
}

void SignalRelay::Stop() {
  if (stopped_) return;
  stopped_ = true;
  sigprocmask(SIG_BLOCK, &relayed_, nullptr);
  relay_group = 0;
  for (int i = 0; i < kRelayedCount; ++i) {
    if (relay_caught[i]) sigaction(kRelayedSignals[i], &relay_before[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
}

}  // namespace KestravaBase
