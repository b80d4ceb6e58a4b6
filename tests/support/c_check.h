/*
 * A tiny harness for tests written in C: CHECK records a failure with its line
 * and goes on; CHECK_STATUS also shows the last error text; CHECK_STR compares
 * strings. Each behaviour is a static void function that main() runs through
 * RUN_CASE, so a failure also names its case. main() ends with
 * `return check_report();`.
 */
#ifndef KESTRAVA_TESTS_C_CHECK_H
#define KESTRAVA_TESTS_C_CHECK_H

#include <stdio.h>
#include <string.h>

#include "kestrava.h"

static int check_failures = 0;
static int check_count = 0;
/* The case RUN_CASE is running; NULL outside one. */
static const char* check_case = NULL;

#define RUN_CASE(fn)   \
  do {                 \
    check_case = #fn;  \
    fn();              \
    check_case = NULL; \
  } while (0)

/* Counts a failure and starts its line: where it is, and in which case. */
static void check_failed_at(const char* file, int line) {
  ++check_failures;
  if (check_case != NULL) {
    fprintf(stderr, "%s:%d: in %s: ", file, line, check_case);
  } else {
    fprintf(stderr, "%s:%d: ", file, line);
  }
}

#define CHECK(cond)                                 \
  do {                                              \
    ++check_count;                                  \
    if (!(cond)) {                                  \
      check_failed_at(__FILE__, __LINE__);          \
      fprintf(stderr, "CHECK failed: %s\n", #cond); \
    }                                               \
  } while (0)

#define CHECK_STATUS(call, expected)                                                           \
  do {                                                                                         \
    int check_got_ = (call);                                                                   \
    ++check_count;                                                                             \
    if (check_got_ != (expected)) {                                                            \
      check_failed_at(__FILE__, __LINE__);                                                     \
      fprintf(stderr, "%s returned %d, expected %d (last error: \"%s\")\n", #call, check_got_, \
              (int)(expected), kv_last_error_message());                                       \
    }                                                                                          \
  } while (0)

#define CHECK_STR(actual, expected)                                                               \
  do {                                                                                            \
    const char* check_a_ = (actual);                                                              \
    const char* check_e_ = (expected);                                                            \
    ++check_count;                                                                                \
    if (check_a_ == NULL || strcmp(check_a_, check_e_) != 0) {                                    \
      check_failed_at(__FILE__, __LINE__);                                                        \
      fprintf(stderr, "%s is \"%s\", expected \"%s\"\n", #actual, check_a_ ? check_a_ : "(null)", \
              check_e_);                                                                          \
    }                                                                                             \
  } while (0)

/* The call fails with `status` and leaves exactly `text` as the last error. */
#define CHECK_FAILS(call, status, text)       \
  do {                                        \
    CHECK_STATUS(call, status);               \
    CHECK_STR(kv_last_error_message(), text); \
  } while (0)

static int check_report(void) {
  if (check_failures != 0) {
    fprintf(stderr, "%d of %d checks failed\n", check_failures, check_count);
    return 1;
  }
  printf("%d checks passed\n", check_count);
  return 0;
}

#endif
