#pragma once
// Passing on what a terminal sends its foreground job to a child that leads a
// process group of its own, and so is no longer part of that job.
#include <signal.h>
#include <sys/types.h>

namespace KestravaBase {

// While a relay lives, each SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP and
// SIGCONT this process receives is sent on, as itself, to the child's group,
// and then has the effect it had before the relay:
//  - a handler that was installed runs (the caller's own reaction);
//  - else SIGINT, SIGTERM, SIGQUIT and SIGHUP end this process as they would
//    have (EndBySignal);
//  - else SIGTSTP stops this process too, by its default action, once the
//    group was sent SIGTSTP; when this process goes on, so does the group
//    (SIGCONT, also when the stop was discarded because this process's group
//    is orphaned);
//  - SIGCONT only continues the group.
// The group gets SIGTSTP rather than SIGSTOP because that is what the terminal
// would have sent: a program may catch it to put things in order first. The
// group is not orphaned while this process, its leader's parent, lives in
// another group of the session, so the kernel does not discard that stop.
//
// A signal that was ignored is left alone: it is neither caught nor passed
// on, and the child inherits ignoring it, as it would have without the tool
// between it and the terminal (a background job of a script, nohup).
//
// Order of use: construct (before fork; the six signals are blocked from here
// on), InChild() in the child before exec, Start() in the parent once the
// child leads its group, Stop() (or the destructor) once the child ended.
// One relay at a time in a process.
class SignalRelay {
 public:
  SignalRelay();
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // In the child between fork and exec (async-signal-safe calls only): the
  // caught signals back to their default action, the signal mask as it was
  // before the relay.
  void InChild() const;
  // Passes signals on to `group` from now on; those that came while they were
  // blocked are delivered now and passed on too.
  void Start(pid_t group);
  // Dispositions and signal mask as before the relay. Signals that come
  // meanwhile wait, then meet the restored dispositions. Idempotent.
  void Stop();

 private:
  sigset_t relayed_;
  sigset_t mask_before_;
  bool stopped_ = false;
};

// A caller's own handlers follow the relay's rule for ignored signals, so that
// the tool, its program and a script that started them in the background
// agree on what the job is immune to.

// Installs `handler` for `signal` (interrupted calls restart) unless the
// signal is ignored, which then stays as it is. `before`, when not null,
// receives the disposition the signal had, to be put back later.
void CatchUnlessIgnored(int signal, void (*handler)(int), struct sigaction* before = nullptr);

// Ends this process by `signal`, one whose default action ends a process, as
// if it had never been caught: default action back, raised, unblocked.
// Async-signal-safe; also what the relay does for a signal nobody caught.
void EndBySignal(int signal);

}  // namespace KestravaBase
