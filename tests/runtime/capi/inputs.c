/* Inputs objects family: argument checks, statuses and texts. */
#include <stdint.h>
#include <string.h>

#include "support/c_check.h"

/* Free-standing inputs after one load: "speed" is kept once, "flag" holds a
 * bool, and the faulty element ends the load before "never". */
static kv_inputs* loaded_inputs(void) {
  kv_inputs* own = NULL;
  CHECK_STATUS(kv_inputs_create(&own), KV_OK);
  CHECK_STATUS(kv_inputs_load_json(own,
                                   "[{\"label\": \"speed\", \"x\": [0, 100], \"y\": [1, 2]},"
                                   " {\"label\": \"speed\", \"x\": [0], \"y\": [9]},"
                                   " {\"label\": \"flag\", \"x\": [0], \"y\": [true]},"
                                   " {\"label\": 5, \"x\": [0], \"y\": [1]},"
                                   " {\"label\": \"never\", \"x\": [0], \"y\": [1]}]"),
               KV_OK);
  return own;
}

/* kv_simulation_inputs: simulation, then out. */
static void simulation_inputs(void) {
  kv_simulation* sim = NULL;
  kv_inputs* simulation_inputs = NULL;
  CHECK_STATUS(kv_simulation_create("inputs", 1000, 100, &sim), KV_OK);
  CHECK_FAILS(kv_simulation_inputs(NULL, NULL), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_simulation_inputs(sim, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_STATUS(kv_simulation_inputs(sim, &simulation_inputs), KV_OK);
  CHECK(simulation_inputs != NULL);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* Create and destroy; a simulation's own inputs cannot be destroyed. */
static void create_and_destroy(void) {
  kv_simulation* sim = NULL;
  kv_inputs* own = NULL;
  kv_inputs* simulation_inputs = NULL;
  kv_inputs* fresh = (kv_inputs*)&own; /* non-NULL: must be overwritten */
  size_t count = 99;
  CHECK_STATUS(kv_simulation_create("inputs", 1000, 100, &sim), KV_OK);
  CHECK_STATUS(kv_simulation_inputs(sim, &simulation_inputs), KV_OK);
  CHECK_FAILS(kv_inputs_create(NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_STATUS(kv_inputs_create(&fresh), KV_OK);
  CHECK(fresh != NULL && fresh != (kv_inputs*)&own);
  CHECK_FAILS(kv_inputs_destroy(NULL), KV_ERR_ARGUMENT, "inputs is NULL");
  CHECK_FAILS(kv_inputs_destroy(simulation_inputs), KV_ERR_ARGUMENT,
              "these inputs belong to a simulation");
  CHECK_STATUS(kv_inputs_count(simulation_inputs, &count), KV_OK); /* still usable */
  CHECK(count == 0);
  CHECK_STATUS(kv_inputs_destroy(fresh), KV_OK);
  CHECK_STATUS(kv_inputs_create(&own), KV_OK);
  CHECK_STATUS(kv_inputs_destroy(own), KV_OK);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* Checks in order: out, inputs, then name or index. */
static void argument_checks_in_order(void) {
  kv_inputs* own = NULL;
  size_t count = 99;
  int contains = 7;
  const char* key = NULL;
  double value = 0;
  CHECK_STATUS(kv_inputs_create(&own), KV_OK);
  CHECK_FAILS(kv_inputs_clear(NULL), KV_ERR_ARGUMENT, "inputs is NULL");
  CHECK_FAILS(kv_inputs_count(NULL, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_inputs_count(NULL, &count), KV_ERR_ARGUMENT, "inputs is NULL");
  CHECK_FAILS(kv_inputs_contains(NULL, NULL, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_inputs_contains(NULL, NULL, &contains), KV_ERR_ARGUMENT, "inputs is NULL");
  CHECK_FAILS(kv_inputs_contains(own, NULL, &contains), KV_ERR_ARGUMENT, "name is NULL");
  CHECK_FAILS(kv_inputs_key_at(NULL, 0, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_inputs_key_at(NULL, 0, &key), KV_ERR_ARGUMENT, "inputs is NULL");
  CHECK_FAILS(kv_inputs_key_at(own, 0, &key), KV_ERR_NOT_FOUND, "index 0 out of range");
  CHECK_FAILS(kv_inputs_key_at(own, SIZE_MAX, &key), KV_ERR_NOT_FOUND,
              "index 18446744073709551615 out of range");
  CHECK_FAILS(kv_input_get(NULL, NULL, 0, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_input_get(NULL, NULL, 0, &value), KV_ERR_ARGUMENT, "inputs is NULL");
  CHECK_FAILS(kv_input_get(own, NULL, 0, &value), KV_ERR_ARGUMENT, "name is NULL");
  CHECK_STATUS(kv_inputs_destroy(own), KV_OK);
}

/* kv_inputs_load_json: the text is checked before the inputs. */
static void load_json_checks_text_first(void) {
  kv_inputs* own = NULL;
  size_t count = 99;
  CHECK_STATUS(kv_inputs_create(&own), KV_OK);
  CHECK_FAILS(kv_inputs_load_json(NULL, NULL), KV_ERR_ARGUMENT, "series_json is NULL");
  CHECK_STATUS(kv_inputs_load_json(NULL, "["), KV_ERR_PARSE);
  CHECK(strstr(kv_last_error_message(), "[json.exception.parse_error.101]") ==
        kv_last_error_message());
  CHECK_FAILS(kv_inputs_load_json(NULL, "{}"), KV_ERR_PARSE,
              "series must be an array of {label, x, y}");
  CHECK_FAILS(kv_inputs_load_json(own, "{}"), KV_ERR_PARSE,
              "series must be an array of {label, x, y}");
  CHECK_FAILS(kv_inputs_load_json(NULL, "[]"), KV_ERR_ARGUMENT, "inputs is NULL");
  CHECK_STATUS(kv_inputs_load_json(own, "[]"), KV_OK);
  CHECK_STATUS(kv_inputs_count(own, &count), KV_OK);
  CHECK(count == 0);
  CHECK_STATUS(kv_inputs_destroy(own), KV_OK);
}

/* Loading: a label already present is skipped; a faulty element ends the
 * load silently. */
static void load_skips_repeats_and_stops_at_fault(void) {
  kv_inputs* own = loaded_inputs();
  size_t count = 99;
  int contains = 7;
  double value = 0;
  CHECK_STATUS(kv_inputs_count(own, &count), KV_OK);
  CHECK(count == 2);
  CHECK_STATUS(kv_inputs_contains(own, "never", &contains), KV_OK);
  CHECK(contains == 0);
  CHECK_STATUS(kv_input_get(own, "speed", -1, &value), KV_OK);
  CHECK(value == 1.0); /* a free-standing object's time is 0 */
  CHECK_FAILS(kv_input_get(own, "flag", 0, &value), KV_ERR_TYPE,
              "[json.exception.type_error.302] type must be number, but is boolean");
  CHECK_STATUS(kv_inputs_destroy(own), KV_OK);
}

/* A read that no series answers is recorded: the count grows. */
static void unanswered_read_is_recorded(void) {
  kv_inputs* own = loaded_inputs();
  size_t count = 99;
  int contains = 7;
  double value = 0;
  CHECK_STATUS(kv_input_get(own, "gain", 3.5, &value), KV_OK);
  CHECK(value == 3.5);
  CHECK_STATUS(kv_inputs_count(own, &count), KV_OK);
  CHECK(count == 3);
  CHECK_STATUS(kv_inputs_contains(own, "gain", &contains), KV_OK);
  CHECK(contains == 1);
  CHECK_STATUS(kv_inputs_destroy(own), KV_OK);
}

/* Keys in name order, through the handle's own text; "gain" is recorded by a
 * read, so there are three. */
static void keys_in_name_order(void) {
  kv_inputs* own = loaded_inputs();
  const char* key = NULL;
  double value = 0;
  CHECK_STATUS(kv_input_get(own, "gain", 3.5, &value), KV_OK);
  CHECK_STATUS(kv_inputs_key_at(own, 0, &key), KV_OK);
  CHECK_STR(key, "flag");
  CHECK_STATUS(kv_inputs_key_at(own, 2, &key), KV_OK);
  CHECK_STR(key, "speed");
  CHECK_FAILS(kv_inputs_key_at(own, 3, &key), KV_ERR_NOT_FOUND, "index 3 out of range");
  CHECK_STR(key, "speed"); /* left as it was */
  CHECK_STATUS(kv_inputs_destroy(own), KV_OK);
}

/* Clear removes every series; the handle stays usable. */
static void clear_keeps_handle_usable(void) {
  kv_inputs* own = loaded_inputs();
  size_t count = 99;
  double value = 0;
  CHECK_STATUS(kv_inputs_clear(own), KV_OK);
  CHECK_STATUS(kv_inputs_count(own, &count), KV_OK);
  CHECK(count == 0);
  CHECK_STATUS(kv_inputs_load_json(own, "[{\"label\": \"speed\", \"x\": [0], \"y\": [4]}]"), KV_OK);
  CHECK_STATUS(kv_input_get(own, "speed", 0, &value), KV_OK);
  CHECK(value == 4.0);
  CHECK_STATUS(kv_inputs_destroy(own), KV_OK);
}

/* A read repeated with the same text answers as a first read would, whatever
 * changed in between: the arguments, the text now spelling another name
 * (the name and more, a prefix, a boolean), a clear and a new load. */
static void repeated_reads_follow_every_change(void) {
  kv_inputs* own = loaded_inputs();
  char name[16] = "speed";
  double value = 0;
  size_t count = 0;
  CHECK_STATUS(kv_input_get(own, name, 0, &value), KV_OK);
  CHECK(value == 1.0);
  CHECK_STATUS(kv_input_get(own, name, 0, &value), KV_OK);
  CHECK(value == 1.0);
  CHECK_FAILS(kv_input_get(own, name, 0, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_input_get(NULL, name, 0, &value), KV_ERR_ARGUMENT, "inputs is NULL");
  strcpy(name, "speedy");
  CHECK_STATUS(kv_input_get(own, name, 8, &value), KV_OK);
  CHECK(value == 8.0);
  strcpy(name, "spee");
  CHECK_STATUS(kv_input_get(own, name, 7, &value), KV_OK);
  CHECK(value == 7.0);
  strcpy(name, "flag");
  CHECK_FAILS(kv_input_get(own, name, 0, &value), KV_ERR_TYPE,
              "[json.exception.type_error.302] type must be number, but is boolean");
  CHECK_FAILS(kv_input_get(own, name, 0, &value), KV_ERR_TYPE,
              "[json.exception.type_error.302] type must be number, but is boolean");
  strcpy(name, "speed");
  CHECK_STATUS(kv_input_get(own, name, 0, &value), KV_OK);
  CHECK(value == 1.0);
  CHECK_STATUS(kv_inputs_count(own, &count), KV_OK);
  CHECK(count == 4); /* the two fallbacks were recorded, the loaded reads not */

  CHECK_STATUS(kv_inputs_clear(own), KV_OK);
  CHECK_STATUS(kv_input_get(own, name, 3, &value), KV_OK);
  CHECK(value == 3.0); /* no longer loaded */
  CHECK_STATUS(kv_inputs_clear(own), KV_OK);
  CHECK_STATUS(kv_inputs_load_json(own, "[{\"label\": \"speed\", \"x\": [0], \"y\": [6]}]"), KV_OK);
  CHECK_STATUS(kv_input_get(own, name, 0, &value), KV_OK);
  CHECK(value == 6.0);
  CHECK_STATUS(kv_inputs_destroy(own), KV_OK);
}

typedef struct {
  double seen[8];
  int reads;
} speed_reads;

static int read_speed_each_step(kv_simulation* sim, uint64_t t_ms, void* user) {
  speed_reads* reads = user;
  kv_inputs* inputs = NULL;
  double value = -1;
  (void)t_ms;
  CHECK_STATUS(kv_simulation_inputs(sim, &inputs), KV_OK);
  CHECK_STATUS(kv_input_get(inputs, "speed", 0, &value), KV_OK);
  if (reads->reads < 8) reads->seen[reads->reads] = value;
  ++reads->reads;
  return 0;
}

/* A second run reads its loaded input from the start again: the last sample
 * at or before each step's time, the first before the series starts. */
static void loaded_reads_start_over_each_run(void) {
  kv_simulation* sim = NULL;
  kv_inputs* inputs = NULL;
  speed_reads reads = {{0}, 0};
  CHECK_STATUS(kv_simulation_create("inputs", 300, 100, &sim), KV_OK);
  CHECK_STATUS(kv_simulation_inputs(sim, &inputs), KV_OK);
  CHECK_STATUS(kv_inputs_load_json(
                   inputs, "[{\"label\": \"speed\", \"x\": [50, 150, 200], \"y\": [1, 2, 3]}]"),
               KV_OK);
  CHECK_STATUS(kv_simulation_set_step_callback(sim, read_speed_each_step, &reads), KV_OK);
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  CHECK(reads.reads == 8);
  for (int run = 0; run < 2; ++run) {
    CHECK(reads.seen[4 * run] == 1.0 && reads.seen[4 * run + 1] == 1.0);
    CHECK(reads.seen[4 * run + 2] == 3.0 && reads.seen[4 * run + 3] == 3.0);
  }
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* An empty "x" marks its label loaded without a series: nothing to count,
 * find or write until a read records its fallback, which then answers every
 * later read. */
static void empty_x_has_no_series_until_read(void) {
  kv_simulation* sim = NULL;
  kv_inputs* inputs = NULL;
  const char* document = NULL;
  size_t count = 99;
  int contains = 7;
  double value = 0;
  CHECK_STATUS(kv_simulation_create("inputs", 100, 100, &sim), KV_OK);
  CHECK_STATUS(kv_simulation_inputs(sim, &inputs), KV_OK);
  CHECK_STATUS(kv_inputs_load_json(inputs, "[{\"label\": \"late\", \"x\": [], \"y\": []}]"), KV_OK);
  CHECK_STATUS(kv_inputs_count(inputs, &count), KV_OK);
  CHECK(count == 0);
  CHECK_STATUS(kv_inputs_contains(inputs, "late", &contains), KV_OK);
  CHECK(contains == 0);
  CHECK_STATUS(kv_simulation_results_json(sim, &document), KV_OK);
  CHECK(strstr(document, "\"inputs\":null") != NULL);

  CHECK_STATUS(kv_input_get(inputs, "late", 2.5, &value), KV_OK);
  CHECK(value == 2.5);
  CHECK_STATUS(kv_input_get(inputs, "late", 9, &value), KV_OK);
  CHECK(value == 2.5);
  CHECK_STATUS(kv_inputs_count(inputs, &count), KV_OK);
  CHECK(count == 1);
  CHECK_STATUS(kv_inputs_contains(inputs, "late", &contains), KV_OK);
  CHECK(contains == 1);
  CHECK_STATUS(kv_simulation_results_json(sim, &document), KV_OK);
  CHECK(strstr(document, "\"inputs\":[{\"label\":\"late\",\"x\":[0],\"y\":[2.5]}]") != NULL);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

int main(void) {
  RUN_CASE(simulation_inputs);
  RUN_CASE(create_and_destroy);
  RUN_CASE(argument_checks_in_order);
  RUN_CASE(load_json_checks_text_first);
  RUN_CASE(load_skips_repeats_and_stops_at_fault);
  RUN_CASE(unanswered_read_is_recorded);
  RUN_CASE(keys_in_name_order);
  RUN_CASE(clear_keeps_handle_usable);
  RUN_CASE(repeated_reads_follow_every_change);
  RUN_CASE(loaded_reads_start_over_each_run);
  RUN_CASE(empty_x_has_no_series_until_read);
  return check_report();
}
