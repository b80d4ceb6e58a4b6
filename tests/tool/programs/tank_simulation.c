/* A small simulation program built against the shared library, for the
 * tool's end-to-end tests: the real kit reads its options (--inputs,
 * --results), signs in, runs and submits, and prints the lines the tool reads.
 *
 * A tank over 10 s in steps of 1 s, filled at the parameter "inflow_l_per_s"
 * (1 unless an inputs document sets it) and drained at the input series
 * "drain_l_per_s" (0.5 without one). It records "net_l_per_s" (inflow minus
 * drain, so every run's values show in its results) and "level_l". */
#include <stdio.h>

#include <kestrava.h>

typedef struct {
  double inflow;
  double level;
} tank_state;

static int init(kv_simulation* sim, uint64_t t_ms, void* user) {
  tank_state* tank = user;
  (void)t_ms;
  tank->level = 0.0;
  return kv_param_get_or_double(sim, "inflow_l_per_s", 1.0, &tank->inflow) == KV_OK ? 0 : 1;
}

static int step(kv_simulation* sim, uint64_t t_ms, void* user) {
  tank_state* tank = user;
  kv_inputs* in;
  kv_outputs* out;
  double drain;
  (void)t_ms;
  if (kv_simulation_inputs(sim, &in) != KV_OK || kv_simulation_outputs(sim, &out) != KV_OK)
    return 1;
  if (kv_input_get(in, "drain_l_per_s", 0.5, &drain) != KV_OK) return 1;
  tank->level += tank->inflow - drain;
  kv_output_set(out, "net_l_per_s", tank->inflow - drain);
  kv_output_set(out, "level_l", tank->level);
  return 0;
}

int main(void) {
  kv_simulation* sim = NULL;
  tank_state tank = {0.0, 0.0};
  kv_status status;
  if (kv_simulation_create("tank", 10000, 1000, &sim) != KV_OK) {
    fprintf(stderr, "tank: %s\n", kv_last_error_message());
    return 1;
  }
  kv_simulation_set_init_callback(sim, init, &tank);
  kv_simulation_set_step_callback(sim, step, &tank);
  status = kv_simulation_run(sim);
  if (status != KV_OK) fprintf(stderr, "tank: %s\n", kv_last_error_message());
  kv_simulation_destroy(sim);
  return status == KV_OK ? 0 : 1;
}
