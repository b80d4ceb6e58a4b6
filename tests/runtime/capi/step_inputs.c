/* Step inputs family: argument checks, caching and windows during a run. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/c_check.h"

static const char kDocument[] =
    "{\"inputs\": [{\"label\": \"speed\", \"x\": [0, 500], \"y\": [1, 2]}]}";

static void write_file(const char* path, const char* text) {
  FILE* file = fopen(path, "wb");
  fputs(text, file);
  fclose(file);
}

/* What the step callback saw: the value of "speed" at every step. */
typedef struct {
  const char* document; /* added from the init callback when set */
  double seen[8];
  int steps;
} run_log;

static int add_in_init(kv_simulation* sim, uint64_t t_ms, void* user) {
  run_log* log = user;
  (void)t_ms;
  if (log->document == NULL) return 0;
  return kv_simulation_add_step_inputs(sim, log->document, 1000, 2000);
}

static int read_speed(kv_simulation* sim, uint64_t t_ms, void* user) {
  run_log* log = user;
  kv_inputs* inputs = NULL;
  (void)t_ms;
  if (kv_simulation_inputs(sim, &inputs) != KV_OK) return 1;
  if (log->steps < 8 && kv_input_get(inputs, "speed", -1.0, &log->seen[log->steps]) != KV_OK)
    return 1;
  ++log->steps;
  return 0;
}

static int clear_at_1500(kv_simulation* sim, uint64_t t_ms, void* user) {
  if (t_ms == 1500 && kv_simulation_clear_step_inputs(sim) != KV_OK) return 1;
  return read_speed(sim, t_ms, user);
}

int main(void) {
  kv_simulation* sim = NULL;
  uint64_t duration = 99;
  char path[] = "/tmp/kestrava-c-steps-XXXXXX";
  int fd = mkstemp(path);
  run_log log = {NULL, {0}, 0};
  if (fd >= 0) close(fd);

  /* Argument checks, in order. */
  CHECK_FAILS(kv_simulation_add_step_inputs(NULL, NULL, 0, 10), KV_ERR_ARGUMENT,
              "document is NULL");
  CHECK_FAILS(kv_simulation_clear_step_inputs(NULL), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_inputs_document_duration(NULL, NULL), KV_ERR_ARGUMENT, "out_ms is NULL");
  CHECK_FAILS(kv_inputs_document_duration(NULL, &duration), KV_ERR_ARGUMENT, "document is NULL");

  /* The document is loaded and cached before the simulation is tested. */
  write_file(path, "{\"inputs\": [{\"label\": \"a\", \"x\": [0, 250], \"y\": [1, 2]}]}");
  CHECK_FAILS(kv_simulation_add_step_inputs(NULL, path, 0, 10), KV_ERR_ARGUMENT,
              "simulation is NULL");
  write_file(path, "{\"inputs\": [{\"label\": \"a\", \"x\": [0, 750], \"y\": [1, 2]}]}");
  CHECK_STATUS(kv_inputs_document_duration(path, &duration), KV_OK);
  CHECK(duration == 250);

  /* Loading failures keep their texts; the ladder gives them status 6. */
  CHECK_FAILS(kv_inputs_document_duration("/nonexistent/steps.json", &duration), KV_ERR_INTERNAL,
              "step inputs /nonexistent/steps.json: cannot read the file");
  CHECK_FAILS(kv_inputs_document_duration("", &duration), KV_ERR_INTERNAL,
              "step inputs : cannot read the file");
  CHECK_FAILS(kv_inputs_document_duration(
                  "{\"inputs\": [{\"label\": \"a\", \"x\": [-1], \"y\": [1]}]}", &duration),
              KV_ERR_INTERNAL,
              "step inputs: input \"a\" has a negative x; x counts from the step's start");
  CHECK_FAILS(kv_inputs_document_duration("{\"inputs\": {}}", &duration), KV_ERR_INTERNAL,
              "step inputs: \"inputs\" must be a list of {\"label\", \"x\", \"y\"}");
  CHECK(duration == 250);
  CHECK_STATUS(
      kv_inputs_document_duration(
          "{\"inputs\": [{\"label\": \"b\", \"x\": [0.5, 999.9], \"y\": [1, 2]}]}", &duration),
      KV_OK);
  CHECK(duration == 999);

  /* Windows added before a run are dropped by the run; those added from the
   * init callback apply. Total 2500, step 500: steps at 0, 500, ..., 2500. */
  CHECK_STATUS(kv_simulation_create("steps", 2500, 500, &sim), KV_OK);
  CHECK_STATUS(kv_simulation_add_step_inputs(sim, kDocument, 0, 3000), KV_OK);
  CHECK_STATUS(kv_simulation_set_step_callback(sim, read_speed, &log), KV_OK);
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  CHECK(log.steps == 6 && log.seen[0] == -1.0 && log.seen[3] == -1.0);

  log.steps = 0;
  log.document = kDocument;
  CHECK_STATUS(kv_simulation_set_init_callback(sim, add_in_init, &log), KV_OK);
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  /* Samples at 1000 (1) and 1500 (2); the window ends before 2000. */
  CHECK(log.seen[0] == -1.0 && log.seen[1] == -1.0);
  CHECK(log.seen[2] == 1.0 && log.seen[3] == 2.0);
  CHECK(log.seen[4] == -1.0 && log.seen[5] == -1.0);

  /* Clearing the windows during the run: later reads fall back. */
  log.steps = 0;
  CHECK_STATUS(kv_simulation_set_step_callback(sim, clear_at_1500, &log), KV_OK);
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  CHECK(log.seen[2] == 1.0 && log.seen[3] == -1.0);

  /* Every run empties the cache: a file changed between runs is read again. */
  log.steps = 0;
  log.document = path;
  write_file(path, "{\"inputs\": [{\"label\": \"speed\", \"x\": [0], \"y\": [5]}]}");
  CHECK_STATUS(kv_simulation_set_step_callback(sim, read_speed, &log), KV_OK);
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  CHECK(log.seen[2] == 5.0);
  log.steps = 0;
  write_file(path, "{\"inputs\": [{\"label\": \"speed\", \"x\": [0], \"y\": [6]}]}");
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  CHECK(log.seen[2] == 6.0);

  /* A document that fails to load fails the init callback, and so the run. */
  log.document = "{\"inputs\": 3}";
  CHECK_FAILS(kv_simulation_run(sim), KV_ERR_CALLBACK, "init callback failed at 0 ms (status 6)");

  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
  remove(path);
  return check_report();
}
