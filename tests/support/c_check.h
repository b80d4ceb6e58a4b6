/*
 * A tiny harness for tests written in C: CHECK records a failure with its line
 * and goes on; CHECK_STATUS also shows the last error text; CHECK_STR compares
 * strings. main() ends with `return check_report();`.
 */
#ifndef KESTRAVA_TESTS_C_CHECK_H
#define KESTRAVA_TESTS_C_CHECK_H

#include <stdio.h>
#include <string.h>

#include "kestrava.h"

static int check_failures = 0;
static int check_count = 0;

#define CHECK(cond)                                                     \
  do {                                                                  \
    ++check_count;                                                      \
    if (!(cond)) {                                                      \
      ++check_failures;                                                 \
      fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                   \
  } while (0)

#define CHECK_STATUS(call, expected)                                                    \
  do {                                                                                  \
    int check_got_ = (call);                                                            \
    ++check_count;                                                                      \
    if (check_got_ != (expected)) {                                                     \
      ++check_failures;                                                                 \
      fprintf(stderr, "%s:%d: %s returned %d, expected %d (last error: \"%s\")\n",       \
              __FILE__, __LINE__, #call, check_got_, (int)(expected), kv_last_error_message()); \
    }                                                                                   \
  } while (0)

#define CHECK_STR(actual, expected)                                                       \
  do {                                                                                    \
    const char* check_a_ = (actual);                                                      \
    const char* check_e_ = (expected);                                                    \
    ++check_count;                                                                        \
    if (check_a_ == NULL || strcmp(check_a_, check_e_) != 0) {                            \
      ++check_failures;                                                                   \
      fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__,       \
              #actual, check_a_ ? check_a_ : "(null)", check_e_);                         \
    }                                                                                     \
  } while (0)

/* The call fails with `status` and leaves exactly `text` as the last error. */
#define CHECK_FAILS(call, status, text)            \
  do {                                             \
    CHECK_STATUS(call, status);                    \
    CHECK_STR(kv_last_error_message(), text);      \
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
