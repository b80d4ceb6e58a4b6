/* The frame of the C interface: statuses, argument checks in their order, the
 * per-thread last error, and the lifecycle, timing, callbacks and result
 * families. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "support/c_check.h"

static void meta(void) {
  CHECK(kv_api_version() == 1);
  CHECK_STR(kv_version(), "0.13.0");
  /* No call has failed yet on this thread, so the last-error text starts out empty. */
  CHECK_STR(kv_last_error_message(), "");
}

/* Thread body for the per-thread check: it writes 1 into the int behind result when this new
   thread's last-error text is empty, and 0 otherwise. The main thread reads that int only after
   pthread_join. */
static void* fresh_thread_error(void* result) {
  const char* text = kv_last_error_message();
  *(int*)result = text[0] == '\0';
  return NULL;
}

static void last_error_is_per_thread_and_kept(void) {
  pthread_t thread;
  int fresh = 0;
  CHECK_FAILS(kv_simulation_run(NULL), KV_ERR_ARGUMENT, "simulation is NULL");
  /* The failure just above was recorded on the main thread, so a thread started afterwards must
     still see empty text. */
  CHECK(pthread_create(&thread, NULL, fresh_thread_error, &fresh) == 0);
  pthread_join(thread, NULL);
  CHECK(fresh);
  /* A success leaves the text of the latest failure. */
  CHECK(kv_api_version() == 1);
  CHECK_STR(kv_version(), "0.13.0");
  CHECK_STR(kv_last_error_message(), "simulation is NULL");
}

static void create_checks_in_order(void) {
  /* 0x1 is a non-NULL marker. Each failing create below must overwrite *out with NULL, which the
     CHECK(sim == NULL) after it proves. */
  kv_simulation* sim = (kv_simulation*)0x1;
  CHECK_FAILS(kv_simulation_create("s", 10, 1, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_simulation_create("s", 10, 0, &sim), KV_ERR_ARGUMENT,
              "step_ms must be greater than 0");
  CHECK(sim == NULL);
  sim = (kv_simulation*)0x1;
  /* When name is NULL and step_ms is 0, the step_ms message is the one reported. So create checks
     out first, then step_ms, then name. */
  CHECK_FAILS(kv_simulation_create(NULL, 10, 0, &sim), KV_ERR_ARGUMENT,
              "step_ms must be greater than 0");
  CHECK(sim == NULL);
  sim = (kv_simulation*)0x1;
  CHECK_FAILS(kv_simulation_create(NULL, 10, 1, &sim), KV_ERR_ARGUMENT, "name is NULL");
  CHECK(sim == NULL);
  sim = (kv_simulation*)0x1;
  /* The persistent variant applies the same name check. */
  CHECK_FAILS(kv_simulation_create_persistent(NULL, 10, 1, &sim), KV_ERR_ARGUMENT, "name is NULL");
  CHECK(sim == NULL);
  CHECK_FAILS(kv_simulation_destroy(NULL), KV_ERR_ARGUMENT, "simulation is NULL");
}

static void name_and_timing(void) {
  kv_simulation* sim = NULL;
  const char* name = NULL;
  uint64_t total = 0, step = 0;
  /* A total time of 0 is accepted; only step_ms has to be positive. */
  CHECK_STATUS(kv_simulation_create("first", 0, 5, &sim), KV_OK);

  CHECK_STATUS(kv_simulation_get_name(sim, &name), KV_OK);
  CHECK_STR(name, "first");
  /* set_name checks the name before the simulation, so when both are NULL the name message is the
     one reported. */
  CHECK_FAILS(kv_simulation_set_name(NULL, NULL), KV_ERR_ARGUMENT, "name is NULL");
  CHECK_FAILS(kv_simulation_set_name(NULL, "x"), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_STATUS(kv_simulation_set_name(sim, "second"), KV_OK);
  /* get_name checks the simulation before out. */
  CHECK_FAILS(kv_simulation_get_name(NULL, &name), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_simulation_get_name(sim, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_STATUS(kv_simulation_get_name(sim, &name), KV_OK);
  CHECK_STR(name, "second");

  CHECK_STATUS(kv_simulation_get_timing(sim, &total, &step), KV_OK);
  CHECK(total == 0 && step == 5);
  /* set_timing also checks step_ms before the simulation. The total may be any value, UINT64_MAX
     included. */
  CHECK_FAILS(kv_simulation_set_timing(NULL, 10, 0), KV_ERR_ARGUMENT,
              "step_ms must be greater than 0");
  CHECK_FAILS(kv_simulation_set_timing(NULL, 10, 1), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_STATUS(kv_simulation_set_timing(sim, UINT64_MAX, 7), KV_OK);
  CHECK_FAILS(kv_simulation_get_timing(NULL, NULL, NULL), KV_ERR_ARGUMENT, "simulation is NULL");
  /* get_timing checks the simulation, then step_ms, then total_time_ms, in the order these three
     calls show. */
  CHECK_FAILS(kv_simulation_get_timing(sim, NULL, NULL), KV_ERR_ARGUMENT, "step_ms is NULL");
  CHECK_FAILS(kv_simulation_get_timing(sim, NULL, &step), KV_ERR_ARGUMENT, "total_time_ms is NULL");
  CHECK_STATUS(kv_simulation_get_timing(sim, &total, &step), KV_OK);
  CHECK(total == UINT64_MAX && step == 7);

  CHECK_FAILS(kv_simulation_set_run_offline(NULL, 1), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_simulation_run(NULL), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_simulation_reset_data(NULL), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* What the callbacks saw. */
typedef struct {
  /* The handle each callback expects to receive as its sim argument. */
  kv_simulation* sim;
  int inits;
  /* Times of the first 16 step calls. Later calls still raise step_count but are not stored. */
  uint64_t steps[16];
  int step_count;
  /* Time passed to the most recent finalize call. */
  uint64_t finalize_t;
  int finalizes;
  /* Step time at which on_step returns fail_status. A fail_status of 0 turns this off, so a
     zero-initialized trace never fails. */
  uint64_t fail_at;
  int fail_status;
} trace;

static int on_init(kv_simulation* sim, uint64_t t_ms, void* user) {
  trace* tr = user;
  CHECK(sim == tr->sim);
  CHECK(t_ms == 0);
  ++tr->inits;
  return 0;
}

static int on_step(kv_simulation* sim, uint64_t t_ms, void* user) {
  trace* tr = user;
  kv_outputs* out = NULL;
  CHECK(sim == tr->sim);
  if (tr->step_count < 16) tr->steps[tr->step_count] = t_ms;
  ++tr->step_count;
  /* Outputs can be fetched and written from inside a step callback. */
  CHECK_STATUS(kv_simulation_outputs(sim, &out), KV_OK);
  CHECK_STATUS(kv_output_set(out, "t", (double)t_ms), KV_OK);
  /* Any nonzero status, negative ones included, is reported by the run as a callback failure. */
  if (tr->fail_status != 0 && t_ms == tr->fail_at) return tr->fail_status;
  return 0;
}

static int on_finalize(kv_simulation* sim, uint64_t t_ms, void* user) {
  trace* tr = user;
  CHECK(sim == tr->sim);
  tr->finalize_t = t_ms;
  ++tr->finalizes;
  return 0;
}

/* Returns 3 whatever it is given. It is installed first as the init callback and later as the
   finalize callback, both times with NULL user data. */
static int fail_init(kv_simulation* sim, uint64_t t_ms, void* user) {
  (void)sim;
  (void)t_ms;
  (void)user;
  return 3;
}

static void callbacks(void) {
  kv_simulation* sim = NULL;
  trace tr = {0};
  int result = 99;
  /* With total 1000 ms and step 300 ms, steps fall at 0, 300, 600 and 900, because 1200 would pass
     1000. Finalize then receives the last step time, 900. */
  CHECK_STATUS(kv_simulation_create("cb", 1000, 300, &sim), KV_OK);
  tr.sim = sim;

  /* Without callbacks a run succeeds. */
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);

  CHECK_FAILS(kv_simulation_set_init_callback(NULL, on_init, &tr), KV_ERR_ARGUMENT,
              "simulation is NULL");
  CHECK_FAILS(kv_simulation_set_step_callback(NULL, on_step, &tr), KV_ERR_ARGUMENT,
              "simulation is NULL");
  CHECK_FAILS(kv_simulation_set_finalize_callback(NULL, on_finalize, &tr), KV_ERR_ARGUMENT,
              "simulation is NULL");
  CHECK_STATUS(kv_simulation_set_init_callback(sim, on_init, &tr), KV_OK);
  CHECK_STATUS(kv_simulation_set_step_callback(sim, on_step, &tr), KV_OK);
  CHECK_STATUS(kv_simulation_set_finalize_callback(sim, on_finalize, &tr), KV_OK);
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  CHECK(tr.inits == 1);
  CHECK(tr.step_count == 4);
  CHECK(tr.steps[0] == 0 && tr.steps[1] == 300 && tr.steps[2] == 600 && tr.steps[3] == 900);
  CHECK(tr.finalizes == 1 && tr.finalize_t == 900);
  /* After a successful run the result reads 0, while a simulation that has never run reads 1 (see
     result_family). */
  CHECK_STATUS(kv_simulation_get_result(sim, &result), KV_OK);
  CHECK(result == 0);

  /* A failing step ends the run at once with status 5. */
  tr.step_count = 0;
  tr.finalizes = 0;
  tr.fail_at = 600;
  tr.fail_status = 7;
  CHECK_FAILS(kv_simulation_run(sim), KV_ERR_CALLBACK, "step callback failed at 600 ms (status 7)");
  /* inits is not reset here, and init still runs. Steps run at 0, 300 and 600, then the run stops
     before 900 without calling finalize. That leaves step_count at 3 and finalizes at 0. */
  CHECK(tr.step_count == 3);
  CHECK(tr.finalizes == 0);
  /* Failing at 0 ms with -1 makes the very first step fail, and the message carries the negative
     status unchanged. */
  tr.fail_status = -1;
  tr.fail_at = 0;
  CHECK_FAILS(kv_simulation_run(sim), KV_ERR_CALLBACK, "step callback failed at 0 ms (status -1)");

  /* Init fails; a NULL callback then removes it again. */
  tr.fail_status = 0;
  CHECK_STATUS(kv_simulation_set_init_callback(sim, fail_init, NULL), KV_OK);
  CHECK_FAILS(kv_simulation_run(sim), KV_ERR_CALLBACK, "init callback failed at 0 ms (status 3)");
  /* The step callback is still on_step, now with fail_status 0, so the run reaches finalize at 900
     ms, where fail_init's 3 is reported. */
  CHECK_STATUS(kv_simulation_set_init_callback(sim, NULL, NULL), KV_OK);
  CHECK_STATUS(kv_simulation_set_finalize_callback(sim, fail_init, NULL), KV_OK);
  CHECK_FAILS(kv_simulation_run(sim), KV_ERR_CALLBACK,
              "finalize callback failed at 900 ms (status 3)");
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

static void result_family(void) {
  kv_simulation* sim = NULL;
  int result = 42;
  CHECK_STATUS(kv_simulation_create("r", 10, 1, &sim), KV_OK);
  CHECK_STATUS(kv_simulation_get_result(sim, &result), KV_OK);
  /* A simulation that has not run yet reads 1. */
  CHECK(result == 1);
  CHECK_FAILS(kv_simulation_get_result(NULL, &result), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_simulation_get_result(sim, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_simulation_set_result(NULL, 3), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_STATUS(kv_simulation_set_result(sim, 12), KV_OK);
  CHECK_STATUS(kv_simulation_get_result(sim, &result), KV_OK);
  CHECK(result == 12);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

static void offline_run(void) {
  kv_simulation* sim = NULL;
  CHECK_STATUS(kv_simulation_create("off", 10, 1, &sim), KV_OK);
  /* The value 2 counts as on: the run then fails with KV_ERR_INTERNAL, and setting 0 brings back a
     normal successful run. */
  CHECK_STATUS(kv_simulation_set_run_offline(sim, 2), KV_OK);
  CHECK_FAILS(kv_simulation_run(sim), KV_ERR_INTERNAL,
              "Kestrava workspace: the simulation ran offline, so nothing was fetched or "
              "submitted; the run "
              "counts as failed.");
  CHECK_STATUS(kv_simulation_set_run_offline(sim, 0), KV_OK);
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

static void fingerprint_file(void) {
  kv_simulation* sim = NULL;
  char path[] = "/tmp/kestrava-fingerprint-XXXXXX";
  const char* missing = "/nonexistent/kestrava/program";
  FILE* file;
  /* mkstemp fills in the XXXXXX inside path and creates the file, so path names a real readable
     file for the calls below. */
  int fd = mkstemp(path);
  CHECK(fd >= 0);
  file = fdopen(fd, "wb");
  fputs("program bytes", file);
  fclose(file);

  CHECK_STATUS(kv_simulation_create("f", 10, 1, &sim), KV_OK);
  CHECK_FAILS(kv_simulation_set_fingerprint_file(NULL, path), KV_ERR_ARGUMENT,
              "simulation is NULL");
  CHECK_STATUS(kv_simulation_set_fingerprint_file(sim, path), KV_OK);
  /* A path that cannot be read gives KV_ERR_NOT_FOUND, with the path quoted in the message. */
  CHECK_FAILS(kv_simulation_set_fingerprint_file(sim, missing), KV_ERR_NOT_FOUND,
              "cannot read '/nonexistent/kestrava/program'");
  /* An empty string and NULL are both accepted with KV_OK. */
  CHECK_STATUS(kv_simulation_set_fingerprint_file(sim, ""), KV_OK);
  CHECK_STATUS(kv_simulation_set_fingerprint_file(sim, NULL), KV_OK);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
  /* The temporary file is removed only after the simulation has been destroyed. */
  remove(path);
}

int main(void) {
  RUN_CASE(meta);
  RUN_CASE(last_error_is_per_thread_and_kept);
  RUN_CASE(create_checks_in_order);
  RUN_CASE(name_and_timing);
  RUN_CASE(callbacks);
  RUN_CASE(result_family);
  RUN_CASE(offline_run);
  RUN_CASE(fingerprint_file);
  return check_report();
}
