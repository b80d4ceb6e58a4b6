/* Step verdicts through a whole run: the outputs "Kestrava.StepResult" and
 * "Kestrava.Verify.<rule>", who owns the step verdict from run to run, the
 * run's result, and the report lines. */
#include <string.h>

#include "support/c_capture.h"
#include "support/c_check.h"

/* Five steps because the simulation made below runs to 400 ms in 100 ms steps and steps at both
   ends: t = 0, 100, 200, 300 and 400 ms are indices 0 to 4. */
#define STEPS 5 /* 0..400 ms in steps of 100 ms */

/* State shared by the step and finalize callbacks. make_two_rules passes it as their user pointer,
   so it must outlive every run of the simulation. */
typedef struct {
  kv_rule* a;
  kv_rule* b;
  int fail_b_at; /* step index at which b fails; -1 never */
  /* When nonzero, the model writes 1 to "Kestrava.StepResult" each step before either rule is
     updated. */
  int model_writes_step_result;
  /* When nonzero, each step writes its index to "Kestrava.Step". The run's result then reports
     that index for the failing step, which is 2 in runtime_owned_verdicts. */
  int write_step_number;
  /* The verdict outputs of step i, read at the next step (or in finalize). */
  double verify_b[STEPS];
  double step_result[STEPS];
  /* Number of verdicts recorded so far, and the next index into both arrays. In a fresh run step i
     stores the verdict of step i - 1, and finalize stores that of step 4. */
  int seen;
} two_rules;

/* The guard keeps a later run that starts with seen already at 5 from writing past the arrays. The
   second run in report_lines is such a case, and it records nothing. */
static void read_previous(kv_simulation* sim, two_rules* m) {
  kv_outputs* out = NULL;
  kv_simulation_outputs(sim, &out);
  if (m->seen >= STEPS) return;
  kv_output_get(out, "Kestrava.Verify.b", &m->verify_b[m->seen]);
  kv_output_get(out, "Kestrava.StepResult", &m->step_result[m->seen]);
  ++m->seen;
}

/* The step index comes from the time, so t = 300 ms gives i = 3. Rule a always passes with margin
   1. Returns 1 as soon as either update is refused. */
static int two_rules_step(kv_simulation* sim, uint64_t t_ms, void* user) {
  two_rules* m = user;
  kv_outputs* out = NULL;
  const int i = (int)(t_ms / 100);
  /* Reading before the first step's verdict would create the output. */
  if (i > 0) read_previous(sim, m);
  kv_simulation_outputs(sim, &out);
  if (m->model_writes_step_result) kv_output_set(out, "Kestrava.StepResult", 1);
  if (m->write_step_number) kv_output_set(out, "Kestrava.Step", i);
  if (kv_rule_update_always(m->a, 1, 1.0) != KV_OK) return 1;
  /* b fails only at fail_b_at, with margin -0.25, and passes with 0.5 elsewhere. fail_b_at = -1
     never matches, so b never fails. */
  if (kv_rule_update_always(m->b, i != m->fail_b_at, i != m->fail_b_at ? 0.5 : -0.25) != KV_OK) {
    return 1;
  }
  return 0;
}

/* Runs after the last step, so it collects the verdict of step 4, which no later step callback is
   left to read. */
static int two_rules_finalize(kv_simulation* sim, uint64_t t_ms, void* user) {
  (void)t_ms;
  read_previous(sim, user);
  return 0;
}

/* Both rules are "always" rules named "a" and "b". Their verdicts appear as "Kestrava.Verify.a"
   and "Kestrava.Verify.b", as the report checked in report_lines shows. */
static kv_simulation* make_two_rules(two_rules* m, const char* name) {
  kv_simulation* sim = NULL;
  CHECK_STATUS(kv_simulation_create(name, 400, 100, &sim), 0);
  CHECK_STATUS(kv_rule_always(sim, "a", 0, &m->a), 0);
  CHECK_STATUS(kv_rule_always(sim, "b", 0, &m->b), 0);
  CHECK_STATUS(kv_simulation_set_step_callback(sim, two_rules_step, m), 0);
  CHECK_STATUS(kv_simulation_set_finalize_callback(sim, two_rules_finalize, m), 0);
  return sim;
}

/* Runs quietly (the report goes to a capture) and returns the status. */
static int run_quietly(kv_simulation* sim) {
  c_capture cap;
  int status;
  c_capture_begin(&cap, 1);
  status = kv_simulation_run(sim);
  free(c_capture_end(&cap));
  return status;
}

/* Exact comparison is intended, since every value compared here is 0 or 1. */
static int same_series(const double* got, const double* expected) {
  int i;
  for (i = 0; i < STEPS; ++i) {
    if (got[i] != expected[i]) return 0;
  }
  return 1;
}

static void runtime_owned_verdicts(void) {
  /* Verify.b latches: once b fails at step 2 it reads 0 for the rest of the run. StepResult is 0
     only at the failing step itself. */
  static const double expected_b[STEPS] = {1, 1, 0, 0, 0};
  static const double expected_step[STEPS] = {1, 1, 0, 1, 1};
  two_rules m;
  kv_simulation* sim;
  /* Starts at 99, so a call that never writes the result cannot pass the check. */
  int result = 99;
  memset(&m, 0, sizeof m);
  m.fail_b_at = 2;
  m.write_step_number = 1;
  sim = make_two_rules(&m, "two-rules");
  CHECK_STATUS(run_quietly(sim), 0);
  CHECK(m.seen == STEPS);
  CHECK(same_series(m.verify_b, expected_b));
  CHECK(same_series(m.step_result, expected_step));
  CHECK_STATUS(kv_simulation_get_result(sim, &result), 0);
  CHECK(result == 2); /* "Kestrava.Step" at t = 200 */
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

static void model_owned_verdicts(void) {
  /* The model writes 1 every step, yet step 2 still reads 0, so the failing rule decides that
     step. With no "Kestrava.Step" written, the result is -1. */
  static const double expected_step[STEPS] = {1, 1, 0, 1, 1};
  two_rules m;
  kv_simulation* sim;
  int result = 99;
  memset(&m, 0, sizeof m);
  m.fail_b_at = 2;
  m.model_writes_step_result = 1;
  sim = make_two_rules(&m, "model-owned");
  CHECK_STATUS(run_quietly(sim), 0);
  CHECK(m.seen == STEPS);
  CHECK(same_series(m.step_result, expected_step));
  CHECK_STATUS(kv_simulation_get_result(sim, &result), 0);
  CHECK(result == -1);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

/* A run that passes after a run whose last step failed passes, whoever
 * writes the step verdict. */
static void next_run_decides_afresh(int model_writes) {
  two_rules m;
  kv_simulation* sim;
  int result = 99;
  memset(&m, 0, sizeof m);
  m.model_writes_step_result = model_writes;
  /* b fails at index 4, the last step, so the first run ends on a failed step. */
  m.fail_b_at = STEPS - 1;
  sim = make_two_rules(&m, "next-run");
  CHECK_STATUS(run_quietly(sim), 0);
  CHECK_STATUS(kv_simulation_get_result(sim, &result), 0);
  CHECK(result == -1);

  /* Resets only what the checks below read. verify_b keeps the first run's values and is not
     checked. */
  memset(m.step_result, 0, sizeof m.step_result);
  m.seen = 0;
  m.fail_b_at = -1;
  CHECK_STATUS(run_quietly(sim), 0);
  CHECK_STATUS(kv_simulation_get_result(sim, &result), 0);
  CHECK(result == 0);
  CHECK(m.seen == STEPS);
  /* The first reading is step 0 of the second run. A value of 1 shows that the 0 left by the first
     run's last step did not carry over. */
  CHECK(m.step_result[0] == 1);
  CHECK(m.step_result[STEPS - 1] == 1);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

static void report_lines(void) {
  two_rules m;
  kv_simulation* sim;
  c_capture out, err;
  char* printed;
  char* errors;
  memset(&m, 0, sizeof m);
  m.fail_b_at = 2;
  sim = make_two_rules(&m, "report");
  c_capture_begin(&out, 1);
  c_capture_begin(&err, 2);
  CHECK_STATUS(kv_simulation_run(sim), 0);
  errors = c_capture_end(&err);
  printed = c_without_run_ending(c_capture_end(&out));
  /* b failed only at t = 200 ms, which is one violation lasting one 100 ms step, from 0.2 s to 0.3
     s. a was checked and held at all 5 steps. */
  CHECK_STR(printed,
            "Kestrava.Verify.a: PASS held at 5 checked step(s); lowest margin 1 at t=0 s\n"
            "Kestrava.Verify.b: FAIL violated 1 time(s), 0.1 s in total, first "
            "t=0.2 s\xe2\x80\x93"
            "0.3 s; worst margin -0.25 at t=0.2 s\n"
            "Kestrava.Verify: 1 of 2 rules passed\n");
  /* Standard error stays empty even though a rule failed. */
  CHECK_STR(errors, "");
  free(printed);
  free(errors);

  /* A rule never updated passes as never checked. */
  {
    /* The same simulation runs again with a third rule added after the first run. b fails again at
       step 2, so 2 of the 3 rules pass. */
    kv_rule* idle = NULL;
    CHECK_STATUS(kv_rule_always(sim, "idle", 0, &idle), 0);
    c_capture_begin(&out, 1);
    CHECK_STATUS(kv_simulation_run(sim), 0);
    printed = c_capture_end(&out);
    CHECK(strstr(printed, "Kestrava.Verify.idle: PASS never checked\n") != NULL);
    CHECK(strstr(printed, "Kestrava.Verify: 2 of 3 rules passed\n") != NULL);
    free(printed);
  }
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

/* With no rules declared, the run prints nothing, creates no outputs at all (not even StepResult),
   and its result is 0. */
static void no_rules_no_report(void) {
  kv_simulation* sim = NULL;
  kv_outputs* out = NULL;
  c_capture cap;
  char* printed;
  size_t count = 99;
  int result = 99;
  CHECK_STATUS(kv_simulation_create("quiet", 300, 100, &sim), 0);
  c_capture_begin(&cap, 1);
  CHECK_STATUS(kv_simulation_run(sim), 0);
  printed = c_without_run_ending(c_capture_end(&cap));
  CHECK_STR(printed, "");
  free(printed);
  CHECK_STATUS(kv_simulation_outputs(sim, &out), 0);
  CHECK_STATUS(kv_outputs_count(out, &count), 0);
  CHECK(count == 0);
  CHECK_STATUS(kv_simulation_get_result(sim, &result), 0);
  CHECK(result == 0);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

int main(void) {
  runtime_owned_verdicts();
  model_owned_verdicts();
  next_run_decides_afresh(0);
  next_run_decides_afresh(1);
  report_lines();
  no_rules_no_report();
  return check_report();
}
