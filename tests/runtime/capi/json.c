/* JSON in and out: applying inputs documents and the results document. */
#include <stdint.h>
#include <string.h>

#include "support/c_check.h"

static int read_speed(kv_simulation* sim, uint64_t t_ms, void* user) {
  kv_inputs* inputs = NULL;
  kv_outputs* outputs = NULL;
  double speed = 0;
  (void)user;
  (void)t_ms;
  if (kv_simulation_inputs(sim, &inputs) != KV_OK || kv_simulation_outputs(sim, &outputs) != KV_OK)
    return 1;
  if (kv_input_get(inputs, "speed", -1, &speed) != KV_OK) return 1;
  return kv_output_set(outputs, "twice", 2 * speed);
}

int main(void) {
  kv_simulation* sim = NULL;
  const char* text = NULL;
  double number = 0;
  size_t count = 0;

  CHECK_STATUS(kv_simulation_create("json", 10000, 300, &sim), KV_OK);

  /* kv_simulation_apply_inputs_json: json, parse, then simulation. */
  CHECK_FAILS(kv_simulation_apply_inputs_json(NULL, NULL), KV_ERR_ARGUMENT, "json is NULL");
  CHECK_STATUS(kv_simulation_apply_inputs_json(NULL, "{"), KV_ERR_PARSE);
  CHECK(strncmp(kv_last_error_message(), "[json.exception.parse_error.101]", 32) == 0);
  CHECK_FAILS(kv_simulation_apply_inputs_json(NULL, "{}"), KV_ERR_ARGUMENT, "simulation is NULL");

  /* A value set by the program stays; a fallback is replaced. */
  CHECK_STATUS(kv_param_set_double(sim, "kept", 1), KV_OK);
  CHECK_STATUS(kv_param_get_or_double(sim, "defaulted", 1, &number), KV_OK);
  CHECK_STATUS(kv_simulation_apply_inputs_json(
                   sim,
                   "{\"parameters\": {\"kept\": 2, \"defaulted\": 2, \"new\": 2},"
                   " \"inputs\": [{\"label\": \"speed\", \"x\": [0, 3000], \"y\": [1, 4]}]}"),
               KV_OK);
  CHECK_STATUS(kv_param_get_double(sim, "kept", &number), KV_OK);
  CHECK(number == 1);
  CHECK_STATUS(kv_param_get_double(sim, "defaulted", &number), KV_OK);
  CHECK(number == 2);
  CHECK_STATUS(kv_param_get_double(sim, "new", &number), KV_OK);
  CHECK(number == 2);

  /* Other shapes apply what they can and still succeed. */
  CHECK_STATUS(kv_simulation_apply_inputs_json(sim, "[1, 2]"), KV_OK);
  CHECK_STATUS(kv_simulation_apply_inputs_json(
                   sim,
                   "{\"parameters\": [{\"name\": \"listed\", \"value\": 5}, {\"name\": 1}],"
                   " \"inputs\": {\"speed\": 3}}"),
               KV_OK);
  CHECK_STATUS(kv_param_get_double(sim, "listed", &number), KV_OK);
  CHECK(number == 5);

  /* kv_simulation_results_json: simulation, document, then out. */
  CHECK_FAILS(kv_simulation_results_json(NULL, NULL), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_STATUS(kv_param_count(sim, &count), KV_OK);
  CHECK(count == 4);
  CHECK_FAILS(kv_simulation_results_json(sim, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_STATUS(kv_param_count(sim, &count), KV_OK);
  CHECK(count == 7); /* the document was built and wrote its three entries */

  /* Before a run: no outputs yet, the applied series as inputs. */
  CHECK_STATUS(kv_simulation_results_json(sim, &text), KV_OK);
  CHECK(strstr(text, "{\"executionTime\":\"") == text);
  CHECK(strstr(text, "\"inputs\":[{\"label\":\"speed\",\"x\":[0,3000],\"y\":[1.0,4.0]}]") != NULL);
  CHECK(strstr(text, "\"results\":null") != NULL);
  CHECK(strstr(text, "\"Kestrava.SimulationStepSize\":0.3,\"Kestrava.SimulationTime\":10.0") !=
        NULL);
  CHECK(strstr(text, "\"verification\"") == NULL);
  CHECK(strstr(text, "\"requirements\"") == NULL);

  /* After a run: the outputs recorded at every step, thinned. */
  CHECK_STATUS(kv_simulation_set_step_callback(sim, read_speed, NULL), KV_OK);
  CHECK_STATUS(kv_simulation_run(sim), KV_OK);
  CHECK_STATUS(kv_simulation_results_json(sim, &text), KV_OK);
  CHECK(
      strstr(
          text,
          "\"results\":[{\"label\":\"twice\",\"x\":[0,2700,3000,9900],\"y\":[2.0,2.0,8.0,8.0]}]") !=
      NULL);

  /* The fingerprint of a chosen file replaces the program's. */
  CHECK_STATUS(kv_simulation_set_fingerprint_file(sim, "/dev/null"), KV_OK);
  CHECK_STATUS(kv_simulation_results_json(sim, &text), KV_OK);
  CHECK(strstr(text, "\"Kestrava.BinaryFingerprint\":5239054864098085,") != NULL);

  /* A recorded sample that is not a number fails the document: a type error. */
  {
    kv_inputs* inputs = NULL;
    CHECK_STATUS(kv_simulation_inputs(sim, &inputs), KV_OK);
    CHECK_STATUS(kv_inputs_load_json(inputs, "[{\"label\": \"flag\", \"x\": [0], \"y\": [true]}]"),
                 KV_OK);
    CHECK_FAILS(kv_simulation_results_json(sim, &text), KV_ERR_TYPE,
                "[json.exception.type_error.302] type must be number, but is boolean");
  }

  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
  return check_report();
}
