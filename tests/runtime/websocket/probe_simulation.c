/*
 * A persistent simulation for the websocket tests, driven by its parameters:
 *   gain      y = gain * input "speed" at every step
 *   tag       written as the output "tag", so a reply can be matched to its request
 *   sleep_ms  sleep this long in every step (a run of 10 steps takes 10 times that)
 *   width     write this many extra outputs per step (a large results document);
 *             a run with width 0 starts without them
 *   fail_at   the step callback fails with status 2 at this time
 * Runs that overlap are detected here, in the program: the output "overlaps"
 * counts them and each is reported on standard error. With PROBE_FAIL_FIRST
 * set, the first run fails.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kestrava.h"

static volatile int active_runs = 0;
static volatile int overlaps = 0;
static volatile int runs = 0;

static void note_overlap(void) {
  __sync_fetch_and_add(&overlaps, 1);
  fprintf(stderr, "probe: overlapping runs\n");
}

static double param(kv_simulation* sim, const char* name, double fallback) {
  double value = fallback;
  kv_param_get_or_double(sim, name, fallback, &value);
  return value;
}

static int on_init(kv_simulation* sim, uint64_t t_ms, void* user) {
  (void)t_ms;
  (void)user;
  if (__sync_fetch_and_add(&active_runs, 1) != 0) note_overlap();
  /* Outputs keep their values from run to run; a narrow run drops the wide
     one's extra outputs so that it stays quick. */
  if (param(sim, "width", 0) == 0) {
    kv_outputs* out;
    kv_simulation_outputs(sim, &out);
    kv_outputs_clear(out);
  }
  __sync_fetch_and_add(&runs, 1);
  return 0;
}

static int on_step(kv_simulation* sim, uint64_t t_ms, void* user) {
  kv_inputs* in;
  kv_outputs* out;
  double speed = 0;
  double sleep_ms = param(sim, "sleep_ms", 0);
  double fail_at = param(sim, "fail_at", -1);
  int width = (int)param(sim, "width", 0);
  int i;
  (void)user;
  if (active_runs != 1) note_overlap();
  kv_simulation_inputs(sim, &in);
  kv_simulation_outputs(sim, &out);
  kv_input_get(in, "speed", 0, &speed);
  kv_output_set(out, "y", param(sim, "gain", 1) * speed);
  kv_output_set(out, "tag", param(sim, "tag", -1));
  for (i = 0; i < width; ++i) {
    char name[32];
    snprintf(name, sizeof name, "w%06d", i);
    kv_output_set(out, name, (double)t_ms + i);
  }
  if (sleep_ms > 0) {
    struct timespec pause;
    pause.tv_sec = (time_t)(sleep_ms / 1000);
    pause.tv_nsec = (long)((sleep_ms - (double)pause.tv_sec * 1000) * 1e6);
    nanosleep(&pause, NULL);
  }
  if (active_runs != 1) note_overlap();
  kv_output_set(out, "overlaps", overlaps);
  if ((getenv("PROBE_FAIL_FIRST") != NULL && runs == 1) ||
      (fail_at >= 0 && (double)t_ms == fail_at)) {
    __sync_fetch_and_sub(&active_runs, 1);
    return 2;
  }
  return 0;
}

static int on_finalize(kv_simulation* sim, uint64_t t_ms, void* user) {
  (void)sim;
  (void)t_ms;
  (void)user;
  __sync_fetch_and_sub(&active_runs, 1);
  return 0;
}

int main(void) {
  kv_simulation* sim;
  kv_status status;
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (kv_simulation_create_persistent("ws-probe", 900, 100, &sim) != KV_OK) return 2;
  kv_simulation_set_init_callback(sim, on_init, NULL);
  kv_simulation_set_step_callback(sim, on_step, NULL);
  kv_simulation_set_finalize_callback(sim, on_finalize, NULL);
  status = kv_simulation_run(sim);
  if (status == KV_OK) {
    printf("probe: served, %d runs, %d overlaps\n", runs, overlaps);
  } else {
    printf("probe: run failed with %d: %s\n", status, kv_last_error_message());
  }
  kv_simulation_destroy(sim);
  return status == KV_OK && overlaps == 0 ? 0 : 1;
}
