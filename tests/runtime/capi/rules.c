/* Rules and requirements through the C interface: the argument checks in
 * their order, the registry's refusals as status 1, the update protocol and
 * the verdict so far. */
#include <math.h>
#include <string.h>

#include "support/c_check.h"

/* A non-NULL pointer that is never dereferenced; it shows whether a failed call wrote to out. */
#define SENTINEL ((kv_rule*)0x1)

static void declaration_checks(kv_simulation* sim) {
  kv_rule* out = SENTINEL;

  /* Update-driven kinds: out, then simulation, then name. */
  CHECK_FAILS(kv_rule_always(NULL, NULL, 0, NULL), 1, "out is NULL");
  /* Each call is given several bad arguments, so the message shows which check comes first: with
     out valid, a NULL simulation is reported before a NULL name. */
  CHECK_FAILS(kv_rule_always(NULL, NULL, 0, &out), 1, "simulation is NULL");
  CHECK_FAILS(kv_rule_always(sim, NULL, 0, &out), 1, "name is NULL");
  /* An empty name gets past the NULL check and is refused with a different text. */
  CHECK_FAILS(kv_rule_always(sim, "", 0, &out), 1, "a verification rule needs a name");
  CHECK_FAILS(kv_rule_response(NULL, NULL, -1, 0, NULL), 1, "out is NULL");
  CHECK_FAILS(kv_rule_response(NULL, NULL, -1, 0, &out), 1, "simulation is NULL");
  CHECK_FAILS(kv_rule_response(sim, NULL, -1, 0, &out), 1, "name is NULL");
  /* The negative limits are never judged, because an earlier argument check already fails. */
  CHECK_FAILS(kv_rule_settle(NULL, NULL, -1, -1, 0, NAN, NULL), 1, "out is NULL");
  CHECK_FAILS(kv_rule_settle(NULL, NULL, -1, -1, 0, NAN, &out), 1, "simulation is NULL");
  CHECK_FAILS(kv_rule_settle(sim, NULL, -1, -1, 0, NAN, &out), 1, "name is NULL");
  CHECK_FAILS(kv_rule_mode(NULL, NULL, NULL), 1, "out is NULL");
  CHECK_FAILS(kv_rule_mode(NULL, NULL, &out), 1, "simulation is NULL");
  CHECK_FAILS(kv_rule_mode(sim, NULL, &out), 1, "name is NULL");
  CHECK(out == SENTINEL); /* a failed declaration leaves *out alone */

  /* Signal kinds: simulation, then signal, then name; out is optional and the
   * gate is never tested. */
  CHECK_FAILS(kv_rule_rate(NULL, NULL, NULL, NULL, -1, NULL), 1, "simulation is NULL");
  /* For signal kinds the signal is checked before the name, so "name is NULL" appears only once a
     signal is given. */
  CHECK_FAILS(kv_rule_rate(sim, NULL, NULL, NULL, -1, NULL), 1, "signal is NULL");
  CHECK_FAILS(kv_rule_rate(sim, NULL, "x", NULL, -1, NULL), 1, "name is NULL");
  CHECK_FAILS(kv_rule_energy(NULL, NULL, NULL, NULL, 1, 1, &out), 1, "simulation is NULL");
  CHECK_FAILS(kv_rule_energy(sim, NULL, NULL, NULL, 1, 1, &out), 1, "signal is NULL");
  CHECK_FAILS(kv_rule_energy(sim, NULL, "x", NULL, 1, 1, &out), 1, "name is NULL");
  CHECK_FAILS(kv_rule_percent(NULL, NULL, NULL, NULL, 50, &out), 1, "simulation is NULL");
  CHECK_FAILS(kv_rule_percent(sim, NULL, NULL, NULL, 50, &out), 1, "signal is NULL");
  CHECK_FAILS(kv_rule_percent(sim, NULL, "x", NULL, 50, &out), 1, "name is NULL");
  CHECK_FAILS(kv_rule_wear(NULL, NULL, NULL, NULL, 1, 1, 0, &out), 1, "simulation is NULL");
  CHECK_FAILS(kv_rule_wear(sim, NULL, NULL, NULL, 1, 1, 0, &out), 1, "signal is NULL");
  CHECK_FAILS(kv_rule_wear(sim, NULL, "x", NULL, 1, 1, 0, &out), 1, "name is NULL");
  CHECK_FAILS(kv_rule_oscillation(NULL, NULL, NULL, NULL, -1, 0, &out), 1, "simulation is NULL");
  CHECK_FAILS(kv_rule_oscillation(sim, NULL, NULL, NULL, -1, 0, &out), 1, "signal is NULL");
  CHECK_FAILS(kv_rule_oscillation(sim, NULL, "x", NULL, -1, 0, &out), 1, "name is NULL");
  /* None of the signal-kind calls that failed above wrote to out. */
  CHECK(out == SENTINEL);

  /* Rule functions: the rule, and for the verdict pass before rule. */
  CHECK_FAILS(kv_rule_update_always(NULL, 1, 0), 1, "rule is NULL");
  CHECK_FAILS(kv_rule_update_response(NULL, 1, 1), 1, "rule is NULL");
  CHECK_FAILS(kv_rule_update_settle(NULL, 1, 1), 1, "rule is NULL");
  CHECK_FAILS(kv_rule_update_mode(NULL, 1), 1, "rule is NULL");
  CHECK_FAILS(kv_rule_mode_allow(NULL, 1, 2), 1, "rule is NULL");
  CHECK_FAILS(kv_rule_mode_dwell(NULL, 1, 0, 1), 1, "rule is NULL");
  /* For the verdict pass is checked before rule, so with both NULL the message names pass. */
  CHECK_FAILS(kv_rule_result(NULL, NULL, NULL), 1, "pass is NULL");
  {
    int pass = 7;
    CHECK_FAILS(kv_rule_result(NULL, &pass, NULL), 1, "rule is NULL");
    /* A refused call leaves pass unchanged. */
    CHECK(pass == 7);
  }

  /* Requirements: simulation, then id; an empty id is refused. */
  CHECK_FAILS(kv_verify_requirement(NULL, NULL), 1, "simulation is NULL");
  CHECK_FAILS(kv_verify_requirement(sim, NULL), 1, "id is NULL");
  CHECK_FAILS(kv_verify_requirement(sim, ""), 1, "a requirement needs an ID");
}

static void redeclaration(kv_simulation* sim) {
  kv_rule* first = NULL;
  kv_rule* second = NULL;
  /* Declaring the same name and kind again succeeds even with a different argument, and returns
     the same handle. */
  CHECK_STATUS(kv_rule_always(sim, "same", 1, &first), 0);
  CHECK_STATUS(kv_rule_always(sim, "same", 0, &second), 0);
  CHECK(first != NULL && first == second);
}

static void wrong_kind_updates(kv_simulation* sim) {
  kv_rule* rule = NULL;
  /* The expected text is kept exactly as the library produces it. */
  const char* prefix = "verification rule 'kind' is a always rule; it takes no ";
  char expected[160];
  CHECK_STATUS(kv_rule_always(sim, "kind", 0, &rule), 0);
/* Builds the expected message into the shared buffer and checks that the call fails with status 1. */
#define WRONG(call, what)                                             \
  do {                                                                \
    snprintf(expected, sizeof expected, "%s%s update", prefix, what); \
    CHECK_FAILS(call, 1, expected);                                   \
  } while (0)
  WRONG(kv_rule_update_response(rule, 1, 1), "response");
  WRONG(kv_rule_update_settle(rule, 1, 1), "settle");
  WRONG(kv_rule_update_mode(rule, 1), "mode");
  WRONG(kv_rule_mode_allow(rule, 1, 2), "allowed transition");
  WRONG(kv_rule_mode_dwell(rule, 1, 0, 1), "dwell");
#undef WRONG
}

/* The update protocol, seen from a step callback. */
typedef struct {
  kv_rule* rule;
  /* Indexed by the step number t_ms / 100; a 200 ms run with 100 ms steps has steps at 0, 100 and
     200, so three entries each. */
  int first[3];
  int second[3];
  int wrong_kind_in_step;
  char second_text[128];
  int steps;
} protocol_model;

static int protocol_step(kv_simulation* sim, uint64_t t_ms, void* user) {
  protocol_model* m = user;
  int i = (int)(t_ms / 100);
  (void)sim;
  if (i == 1) m->wrong_kind_in_step = kv_rule_update_mode(m->rule, 1);
  /* The condition is false only at 100 ms; the margins reported are 0, -0.5 and -1 for steps 0, 1
     and 2. */
  m->first[i] = kv_rule_update_always(m->rule, t_ms != 100, -0.5 * (double)i);
  /* A second update in the same step is refused with status 1 at every step. */
  m->second[i] = kv_rule_update_always(m->rule, 1, 0);
  /* Copied at step 0 only, so it keeps the message of that step's refused second update. */
  if (i == 0) snprintf(m->second_text, sizeof m->second_text, "%s", kv_last_error_message());
  ++m->steps;
  return 0;
}

static void update_protocol(void) {
  kv_simulation* sim = NULL;
  protocol_model m;
  int pass = -1;
  double margin = 0;
  memset(&m, 0, sizeof m);
  CHECK_STATUS(kv_simulation_create("protocol", 200, 100, &sim), 0);
  CHECK_STATUS(kv_rule_always(sim, "p", 0, &m.rule), 0);

  /* Outside a run the update is refused. */
  CHECK_FAILS(kv_rule_update_always(m.rule, 1, 0), 1,
              "verification rule 'p': update it from the step function (RunCyclic)");
  /* Before any step the verdict is pass with a NaN margin. */
  CHECK_STATUS(kv_rule_result(m.rule, &pass, NULL), 0);
  CHECK(pass == 1);
  CHECK_STATUS(kv_rule_result(m.rule, &pass, &margin), 0);
  CHECK(isnan(margin));

  CHECK_STATUS(kv_simulation_set_step_callback(sim, protocol_step, &m), 0);
  CHECK_STATUS(kv_simulation_run(sim), 0);
  CHECK(m.steps == 3);
  CHECK(m.first[0] == 0 && m.first[1] == 0 && m.first[2] == 0);
  CHECK(m.second[0] == 1 && m.second[1] == 1 && m.second[2] == 1);
  CHECK_STR(m.second_text, "verification rule 'p' was updated twice in one step");
  CHECK(m.wrong_kind_in_step == 1); /* and it did not use up the step's update */

  /* After the run: failed at 100 ms, closed at 200 ms; the margin is the
   * lowest reported (-1 at 200 ms). */
  CHECK_STATUS(kv_rule_result(m.rule, &pass, &margin), 0);
  CHECK(pass == 0);
  /* The margin is the lowest of 0, -0.5 and -1, and pass is 0 because of the failure at 100 ms. */
  CHECK(margin == -1.0);
  /* After the run ends the update is refused again, as it was before the run. */
  CHECK_FAILS(kv_rule_update_always(m.rule, 1, 0), 1,
              "verification rule 'p': update it from the step function (RunCyclic)");
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

int main(void) {
  kv_simulation* sim = NULL;
  /* This simulation is only used for declarations and is never run; update_protocol creates and
     runs its own. */
  CHECK_STATUS(kv_simulation_create("rules", 1000, 100, &sim), 0);
  declaration_checks(sim);
  redeclaration(sim);
  wrong_kind_updates(sim);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
  update_protocol();
  return check_report();
}
