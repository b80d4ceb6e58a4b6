/* The outputs objects family: a simulation's outputs and free-standing ones. */
#include "support/c_check.h"

static void free_standing(void) {
  /* 0x1 is a non-NULL marker that the successful create overwrites before the handle is used. */
  kv_outputs* out = (kv_outputs*)0x1;
  size_t count = 99;
  int has = -1;
  double value = -1;
  const char* key = NULL;

  CHECK_FAILS(kv_outputs_create(NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_STATUS(kv_outputs_create(&out), KV_OK);

  /* count checks out before outputs, so when both are NULL the out message is the one reported. */
  CHECK_FAILS(kv_outputs_count(NULL, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_outputs_count(NULL, &count), KV_ERR_ARGUMENT, "outputs is NULL");
  CHECK_STATUS(kv_outputs_count(out, &count), KV_OK);
  CHECK(count == 0);

  /* set checks outputs, then name. The value itself is never rejected. */
  CHECK_FAILS(kv_output_set(NULL, NULL, 1), KV_ERR_ARGUMENT, "outputs is NULL");
  CHECK_FAILS(kv_output_set(out, NULL, 1), KV_ERR_ARGUMENT, "name is NULL");
  CHECK_STATUS(kv_output_set(out, "b", 2.5), KV_OK);

  /* Reading an unknown output adds it with 0. */
  CHECK_FAILS(kv_output_get(NULL, NULL, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_output_get(NULL, NULL, &value), KV_ERR_ARGUMENT, "outputs is NULL");
  CHECK_FAILS(kv_output_get(out, NULL, &value), KV_ERR_ARGUMENT, "name is NULL");
  /* This read adds "a" with the value 0, so afterwards count reads 2 and contains reports "a" as
     present. */
  CHECK_STATUS(kv_output_get(out, "a", &value), KV_OK);
  CHECK(value == 0.0);
  CHECK_STATUS(kv_output_get(out, "b", &value), KV_OK);
  CHECK(value == 2.5);

  CHECK_FAILS(kv_outputs_contains(NULL, "a", NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_outputs_contains(NULL, "a", &has), KV_ERR_ARGUMENT, "outputs is NULL");
  CHECK_FAILS(kv_outputs_contains(out, NULL, &has), KV_ERR_ARGUMENT, "name is NULL");
  CHECK_STATUS(kv_outputs_contains(out, "a", &has), KV_OK);
  CHECK(has == 1);
  CHECK_STATUS(kv_outputs_contains(out, "c", &has), KV_OK);
  CHECK(has == 0);

  CHECK_STATUS(kv_outputs_count(out, &count), KV_OK);
  CHECK(count == 2);
  CHECK_FAILS(kv_outputs_key_at(NULL, 0, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_outputs_key_at(NULL, 0, &key), KV_ERR_ARGUMENT, "outputs is NULL");
  /* Keys are indexed in byte order, not insertion order: "a" was added after "b" yet sits at index
     0. Index 2 is one past the end. */
  CHECK_STATUS(kv_outputs_key_at(out, 1, &key), KV_OK);
  CHECK_STR(key, "b");
  CHECK_STATUS(kv_outputs_key_at(out, 0, &key), KV_OK);
  CHECK_STR(key, "a");
  CHECK_FAILS(kv_outputs_key_at(out, 2, &key), KV_ERR_NOT_FOUND, "index 2 out of range");

  CHECK_FAILS(kv_outputs_clear(NULL), KV_ERR_ARGUMENT, "outputs is NULL");
  /* clear empties the set but leaves the object alive for the count and destroy calls below. */
  CHECK_STATUS(kv_outputs_clear(out), KV_OK);
  CHECK_STATUS(kv_outputs_count(out, &count), KV_OK);
  CHECK(count == 0);

  CHECK_FAILS(kv_outputs_destroy(NULL), KV_ERR_ARGUMENT, "outputs is NULL");
  CHECK_STATUS(kv_outputs_destroy(out), KV_OK);
}

static void of_a_simulation(void) {
  kv_simulation* sim = NULL;
  kv_outputs* out = NULL;
  kv_outputs* again = NULL;
  size_t count = 0;
  CHECK_STATUS(kv_simulation_create("s", 10, 1, &sim), KV_OK);
  CHECK_FAILS(kv_simulation_outputs(NULL, &out), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_simulation_outputs(sim, NULL), KV_ERR_ARGUMENT, "out is NULL");
  /* Each call returns the same object, which the simulation owns. */
  CHECK_STATUS(kv_simulation_outputs(sim, &out), KV_OK);
  CHECK_STATUS(kv_simulation_outputs(sim, &again), KV_OK);
  CHECK(out == again);
  CHECK_STATUS(kv_output_set(out, "x", 1), KV_OK);

  /* The simulation owns them: destroying them is refused and they stay usable. */
  CHECK_FAILS(kv_outputs_destroy(out), KV_ERR_ARGUMENT, "these outputs belong to a simulation");
  CHECK_STATUS(kv_outputs_count(out, &count), KV_OK);
  CHECK(count == 1);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

int main(void) {
  free_standing();
  of_a_simulation();
  return check_report();
}
