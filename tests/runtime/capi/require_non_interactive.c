/*
 * kv_require_non_interactive as a C program sees it. Each case runs in a
 * child process (the function may end the process) with a controlled
 * environment and no server: without credentials, and with an expired
 * environment token, it exits 1 with its message; with an environment token
 * that has not expired it returns 0 (that token is taken as it is, without
 * asking the login server, so no port is needed).
 */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/c_check.h"

/* {"alg":"none","typ":"JWT"} . {"exp":4102444800} (2100-01-01) . "sig" */
#define FUTURE_TOKEN "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2ln"
/* {"alg":"none","typ":"JWT"} . {"exp":1000} . "sig" */
#define EXPIRED_TOKEN "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.eyJleHAiOjEwMDB9.c2ln"

static const char* const cleared[] = {"KESTRAVA_USERNAME",      "KESTRAVA_PASSWORD",
                                      "KESTRAVA_ACCESS_TOKEN",  "KESTRAVA_ENV",
                                      "KESTRAVA_LOGIN_TIMEOUT", NULL};

/* Runs kv_require_non_interactive(name) in a child with KESTRAVA_ACCESS_TOKEN
 * set to token (unset when NULL); returns the exit status (the function's
 * status + 100 when it returned) and the child's standard error in err. */
static int run_case(const char* name, const char* token, char* err, size_t err_size) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    int i;
    close(fds[0]);
    dup2(fds[1], 2);
    for (i = 0; cleared[i]; ++i) unsetenv(cleared[i]);
    if (token) setenv("KESTRAVA_ACCESS_TOKEN", token, 1);
    /* The working directory holds no saved login that could be used. */
    if (chdir("/") != 0) _exit(90);
    _exit(100 + kv_require_non_interactive(name));
  }
  close(fds[1]);
  size_t used = 0;
  ssize_t n;
  while (used + 1 < err_size && (n = read(fds[0], err + used, err_size - used - 1)) > 0)
    used += (size_t)n;
  err[used] = '\0';
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int main(void) {
  char err[2048];

  CHECK(run_case("sim", NULL, err, sizeof err) == 1);
  CHECK_STR(
      err,
      "sim requires KESTRAVA_USERNAME and KESTRAVA_PASSWORD (or KESTRAVA_ACCESS_TOKEN) to run "
      "non-interactively. Aborting.\n");

  CHECK(run_case(NULL, NULL, err, sizeof err) == 1);
  CHECK(strncmp(err, "test requires KESTRAVA_USERNAME", 31) == 0);

  CHECK(run_case("sim", EXPIRED_TOKEN, err, sizeof err) == 1);
  CHECK_STR(
      err,
      "KESTRAVA_ACCESS_TOKEN is expired or invalid; using the saved login instead.\n"
      "sim requires KESTRAVA_USERNAME and KESTRAVA_PASSWORD (or KESTRAVA_ACCESS_TOKEN) to run "
      "non-interactively. Aborting.\n");

  CHECK(run_case("sim", FUTURE_TOKEN, err, sizeof err) == 100 + KV_OK);
  CHECK_STR(err, "");

  return check_report();
}
