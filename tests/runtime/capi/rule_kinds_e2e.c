/* The eight rule kinds beyond "always", declared through the C interface and
 * judged in a real run: each one's report line, the summary, the order of the
 * lines (creation order), the verdicts and verdict outputs after the run, and
 * the same report from a second run of the same simulation. */
#include <math.h>
#include <string.h>

#include "support/c_capture.h"
#include "support/c_check.h"

/* 0..1000 ms in steps of 100 ms. */
typedef struct {
  kv_rule* door;
  kv_rule* level;
  kv_rule* state;
  int refused; /* updates the library refused during the run */
} plant;

static int plant_step(kv_simulation* sim, uint64_t t_ms, void* user) {
  plant* p = user;
  kv_outputs* out = NULL;
  kv_simulation_outputs(sim, &out);
  /* Signals of the signal-driven rules, read by the rules after the step. */
  kv_output_set(out, "temp", t_ms >= 600 ? 23 : 20);
  kv_output_set(out, "heater", 1);
  kv_output_set(out, "enabled", t_ms <= 400 ? 1 : 0);
  kv_output_set(out, "heater_on", t_ms < 600 ? 1 : 0);
  kv_output_set(out, "valve", (t_ms / 100) % 2 == 0 ? 0 : 1);
  /* The update-driven rules. */
  p->refused += kv_rule_update_response(p->door, t_ms == 100, t_ms >= 300) != KV_OK;
  p->refused += kv_rule_update_settle(p->level,
                                      t_ms <= 200   ? 0
                                      : t_ms == 300 ? 5
                                      : t_ms == 400 ? 8
                                                    : 10,
                                      t_ms < 200 ? 0 : 10) != KV_OK;
  p->refused += kv_rule_update_mode(p->state, t_ms < 500 ? 1 : 2) != KV_OK;
  return 0;
}

static const char* const kReport[] = {
    "Kestrava.Verify.door: PASS 1 trigger(s) answered, slowest in 0.2 s (deadline 0.3 s)\n",
    "Kestrava.Verify.level: PASS slowest change at t=0.2 s: settled in 0.3 s (limit 0.5 s), "
    "overshoot 0, steady-state error 0\n",
    "Kestrava.Verify.state: FAIL stayed in mode 2 for 0.5 s from t=0.5 s (max dwell 0.3 s)\n",
    "Kestrava.Verify.ramp: PASS temp changes at most 30/s, at t=0.6 s (limit 60/s)\n",
    "Kestrava.Verify.heat: FAIL energy of heater: 1 (budget 0.5), exceeded from t=0.3 s\n",
    "Kestrava.Verify.duty: PASS heater_on held 60 % of 1 s (needs 50 %), 1 excursion(s); "
    "longest excursion t=0.6 s\xE2\x80\x93"
    "1 s\n",
    "Kestrava.Verify.valve: FAIL valve: 3.24e+04 reversals/h (limit 3600), travel 3.6e+04/h "
    "over 1 s; certain to fail from t=0.3 s\n",
    "Kestrava.Verify.hunting: PASS largest amplitude of temp sustained for 0.4 s: 0 (limit 5)\n",
    "Kestrava.Verify.ghost: ERROR signal 'ghost' was never recorded\n",
    "Kestrava.Verify: 5 of 9 rules passed\n",
};

/* Every line of kReport appears in the text, in that order. */
static void check_report_lines(const char* text) {
  const char* at = text;
  size_t i;
  for (i = 0; i < sizeof kReport / sizeof kReport[0]; ++i) {
    const char* found = strstr(at, kReport[i]);
    CHECK(found != NULL);
    if (found == NULL) {
      fprintf(stderr, "missing or out of order: %sin:\n%s\n", kReport[i], text);
      return;
    }
    at = found + strlen(kReport[i]);
  }
}

static void declare_plant(kv_simulation* sim, plant* p) {
  kv_rule* out = NULL;
  CHECK_STATUS(kv_rule_response(sim, "door", 0.3, 0, &p->door), 0);
  CHECK_STATUS(kv_rule_settle(sim, "level", 0.5, 0.5, 0, NAN, &p->level), 0);
  CHECK_STATUS(kv_rule_mode(sim, "state", &p->state), 0);
  CHECK_STATUS(kv_rule_mode_allow(p->state, 1, 2), 0);
  CHECK_STATUS(kv_rule_mode_dwell(p->state, 2, NAN, 0.3), 0);
  CHECK_STATUS(kv_rule_rate(sim, "ramp", "temp", NULL, 60, NULL), 0);
  CHECK_STATUS(kv_rule_energy(sim, "heat", "heater", "enabled", 2, 0.5, &out), 0);
  CHECK(out != NULL);
  CHECK_STATUS(kv_rule_percent(sim, "duty", "heater_on", NULL, 50, NULL), 0);
  CHECK_STATUS(kv_rule_wear(sim, "valve", "valve", "", 3600, NAN, 0, NULL), 0);
  CHECK_STATUS(kv_rule_oscillation(sim, "hunting", "temp", NULL, 5, 0.4, NULL), 0);
  CHECK_STATUS(kv_rule_rate(sim, "ghost", "ghost", NULL, 1, NULL), 0);
}

static void whole_run(void) {
  kv_simulation* sim = NULL;
  plant p;
  c_capture cap;
  char* first;
  char* second;
  int pass = -1;
  int result = 0;
  double margin = 0;
  double value = -1;
  kv_outputs* outputs = NULL;
  memset(&p, 0, sizeof p);
  CHECK_STATUS(kv_simulation_create("kinds", 1000, 100, &sim), 0);
  declare_plant(sim, &p);
  CHECK_STATUS(kv_simulation_set_step_callback(sim, plant_step, &p), 0);

  c_capture_begin(&cap, 1);
  CHECK_STATUS(kv_simulation_run(sim), 0);
  first = c_without_run_ending(c_capture_end(&cap));
  check_report_lines(first);
  CHECK(p.refused == 0);

  /* A rule that ended in an error fails the run (no "Kestrava.Step": -1). */
  CHECK_STATUS(kv_simulation_get_result(sim, &result), 0);
  CHECK(result == -1);

  /* Verdicts after the run, as the report left them. */
  CHECK_STATUS(kv_rule_result(p.door, &pass, &margin), 0);
  CHECK(pass == 1 && fabs(margin - 0.1) < 1e-9);
  CHECK_STATUS(kv_rule_result(p.level, &pass, &margin), 0);
  CHECK(pass == 1 && fabs(margin - 0.2) < 1e-9);
  CHECK_STATUS(kv_rule_result(p.state, &pass, &margin), 0);
  CHECK(pass == 0 && fabs(margin - -0.2) < 1e-9);

  /* The verdict outputs: 0 from a rule's first failed step on. */
  CHECK_STATUS(kv_simulation_outputs(sim, &outputs), 0);
  CHECK_STATUS(kv_output_get(outputs, "Kestrava.Verify.door", &value), 0);
  CHECK(value == 1);
  CHECK_STATUS(kv_output_get(outputs, "Kestrava.Verify.state", &value), 0);
  CHECK(value == 0);
  CHECK_STATUS(kv_output_get(outputs, "Kestrava.Verify.ghost", &value), 0);
  CHECK(value == 0);
  CHECK_STATUS(kv_output_get(outputs, "Kestrava.Verify.hunting", &value), 0);
  CHECK(value == 1);

  /* The results document carries every rule's record, keyed by name. */
  {
    const char* doc = NULL;
    const char* verification;
    CHECK_STATUS(kv_simulation_results_json(sim, &doc), 0);
    verification = doc ? strstr(doc, "\"verification\":{\"door\":{") : NULL;
    CHECK(verification != NULL);
    if (verification != NULL) {
      const char* names[] = {"duty", "ghost", "heat", "hunting", "level", "ramp", "state", "valve"};
      size_t i;
      for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        char key[32];
        snprintf(key, sizeof key, "\"%s\":{", names[i]);
        CHECK(strstr(verification, key) != NULL);
      }
      CHECK(strstr(verification, "\"status\":\"error\"") != NULL);
    }
  }

  /* A second run starts every rule afresh and reports the same. */
  c_capture_begin(&cap, 1);
  CHECK_STATUS(kv_simulation_run(sim), 0);
  second = c_without_run_ending(c_capture_end(&cap));
  CHECK_STR(second, first);
  free(first);
  free(second);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

/* The kinds' own refusals reach the caller as status 1 with their text. */
static void kind_refusals(void) {
  kv_simulation* sim = NULL;
  kv_rule* rule = NULL;
  kv_rule* mode = NULL;
  CHECK_STATUS(kv_simulation_create("refusals", 1000, 100, &sim), 0);
  CHECK_FAILS(kv_rule_response(sim, "", -1, 0, &rule), 1,
              "verification rule '': the deadline must be >= 0");
  CHECK_FAILS(kv_rule_settle(sim, "s", 1, NAN, 0, NAN, &rule), 1,
              "verification rule 's': the settle limit must be >= 0");
  CHECK_FAILS(kv_rule_rate(sim, "r", "x", NULL, -1, NULL), 1,
              "verification rule 'r': the rate limit must be >= 0");
  CHECK_FAILS(kv_rule_oscillation(sim, "o", "x", NULL, 1, 0, NULL), 1,
              "verification rule 'o': the duration must be > 0");
  CHECK_FAILS(kv_rule_oscillation(sim, "o", "x", NULL, -1, 1, NULL), 1,
              "verification rule 'o': the amplitude must be >= 0");
  /* An empty signal is refused, but the new rule stays registered. */
  rule = NULL;
  CHECK_FAILS(kv_rule_percent(sim, "p", "", NULL, 50, &rule), 1,
              "verification rule 'p' needs a signal name");
  CHECK(rule == NULL);
  CHECK_FAILS(kv_rule_mode(sim, "p", &mode), 1, "verification rule 'p' is already a percent rule");

  CHECK_STATUS(kv_rule_mode(sim, "m", &mode), 0);
  CHECK_FAILS(kv_rule_mode_dwell(mode, NAN, 0, 1), 1,
              "verification rule 'm': a dwell time needs a mode");
  CHECK_FAILS(kv_rule_update_settle(mode, 1, 1), 1,
              "verification rule 'm' is a mode rule; it takes no settle update");
  CHECK_FAILS(kv_rule_update_mode(mode, 1), 1,
              "verification rule 'm': update it from the step function (RunCyclic)");
  CHECK_STATUS(kv_rule_response(sim, "resp", 1, 0, &rule), 0);
  CHECK_FAILS(kv_rule_mode_allow(rule, 1, 2), 1,
              "verification rule 'resp' is a response rule; it takes no allowed transition update");
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

int main(void) {
  whole_run();
  kind_refusals();
  return check_report();
}
