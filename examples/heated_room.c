/*
 * A heated room with a thermostat.
 *
 * The room loses heat to the outside through its walls and gains it from a
 * heater that a thermostat switches on half a degree below its set point and
 * off half a degree above it. The simulation runs one day in steps of 15
 * minutes and records the room temperature, the heater's state and its power.
 *
 * It reads two things from outside:
 * - the input series "outside_temperature_c", read at every step with
 *   kv_input_get; without an inputs document the read falls back to a built-in
 *   day curve;
 * - the parameter "set_point_c", read once with kv_param_get_or_double; 21 °C
 *   unless an inputs document sets it.
 * At the end it prints the results document, which is what a run records: the
 * inputs it read, its outputs over time and its parameters.
 *
 *   ./heated_room                           built-in weather, set point 21 °C
 *   ./heated_room heated_room_inputs.json   weather and set point from the file
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kestrava.h>

typedef struct {
  double set_point_c;
  double temperature_c;  /* room air */
  int heater_on;
  double energy_kwh;     /* heater energy so far */
} room_state;

/* The room's physics, fixed for this example. */
static const double kCapacityJPerK = 2.0e6;  /* air and furniture */
static const double kLossWPerK = 120.0;      /* walls and windows */
static const double kHeaterW = 2000.0;

/* The built-in weather: 5 °C at 3 h, rising to 11 °C at 15 h and back. */
static double built_in_outside_c(uint64_t t_ms) {
  const double hours = (double)(t_ms % (24ull * 3600 * 1000)) / 3.6e6;
  const double since_coldest = hours >= 3.0 ? hours - 3.0 : hours + 21.0;
  const double warmth = since_coldest <= 12.0 ? since_coldest / 12.0 : (24.0 - since_coldest) / 12.0;
  return 5.0 + 6.0 * warmth;
}

static int init(kv_simulation* sim, uint64_t t_ms, void* user) {
  room_state* room = user;
  (void)t_ms;
  if (kv_param_get_or_double(sim, "set_point_c", 21.0, &room->set_point_c) != KV_OK) return 1;
  room->temperature_c = 18.0;
  room->heater_on = 0;
  room->energy_kwh = 0.0;
  return 0;
}

static int step(kv_simulation* sim, uint64_t t_ms, void* user) {
  room_state* room = user;
  uint64_t total_ms, step_ms;
  kv_inputs* in;
  kv_outputs* out;
  double outside;
  if (kv_simulation_get_timing(sim, &total_ms, &step_ms) != KV_OK) return 1;
  if (kv_simulation_inputs(sim, &in) != KV_OK || kv_simulation_outputs(sim, &out) != KV_OK) return 1;
  if (kv_input_get(in, "outside_temperature_c", built_in_outside_c(t_ms), &outside) != KV_OK) return 1;

  /* The thermostat decides, then the room warms or cools for one step. */
  if (room->temperature_c < room->set_point_c - 0.5) room->heater_on = 1;
  if (room->temperature_c > room->set_point_c + 0.5) room->heater_on = 0;
  {
    const double dt_s = (double)step_ms / 1000.0;
    const double power_w = room->heater_on ? kHeaterW : 0.0;
    const double net_w = power_w - kLossWPerK * (room->temperature_c - outside);
    room->temperature_c += net_w * dt_s / kCapacityJPerK;
    room->energy_kwh += power_w * dt_s / 3.6e6;

    kv_output_set(out, "room_temperature_c", room->temperature_c);
    kv_output_set(out, "heater_on", room->heater_on);
    kv_output_set(out, "heater_power_w", power_w);
  }
  return 0;
}

static int finalize(kv_simulation* sim, uint64_t t_ms, void* user) {
  const room_state* room = user;
  (void)sim;
  printf("after %.1f h at set point %.1f C: room %.2f C, heater %s, %.2f kWh used\n",
         (double)t_ms / 3.6e6, room->set_point_c, room->temperature_c,
         room->heater_on ? "on" : "off", room->energy_kwh);
  return 0;
}

/* The whole file as a string, or NULL. */
static char* read_file(const char* path) {
  FILE* file = fopen(path, "rb");
  char* text = NULL;
  long size;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0 &&
      (text = malloc((size_t)size + 1)) != NULL) {
    text[fread(text, 1, (size_t)size, file)] = '\0';
  }
  fclose(file);
  return text;
}

int main(int argc, char** argv) {
  kv_simulation* sim = NULL;
  room_state room;
  const char* results = NULL;
  kv_status status;

  /* One day in 15-minute steps. */
  if (kv_simulation_create("heated-room", 24ull * 3600 * 1000, 15 * 60 * 1000, &sim) != KV_OK) {
    fprintf(stderr, "cannot create the simulation: %s\n", kv_last_error_message());
    return 1;
  }
  kv_simulation_set_init_callback(sim, init, &room);
  kv_simulation_set_step_callback(sim, step, &room);
  kv_simulation_set_finalize_callback(sim, finalize, &room);
  kv_simulation_set_run_offline(sim, 1);

  /* An inputs document gives series and parameters before the run. */
  if (argc > 1) {
    char* document = read_file(argv[1]);
    if (document == NULL || kv_simulation_apply_inputs_json(sim, document) != KV_OK) {
      fprintf(stderr, "cannot apply %s: %s\n", argv[1],
              document == NULL ? "cannot read the file" : kv_last_error_message());
      free(document);
      kv_simulation_destroy(sim);
      return 1;
    }
    free(document);
  }

  status = kv_simulation_run(sim);
  /* An offline run records nothing in the Workspace, so the library reports it
   * as failed; everything else about the run went through. */
  if (status != KV_OK && strstr(kv_last_error_message(), "ran offline") == NULL) {
    fprintf(stderr, "the run failed: %s\n", kv_last_error_message());
    kv_simulation_destroy(sim);
    return 1;
  }
  printf("offline run: nothing was submitted\n");

  if (kv_simulation_results_json(sim, &results) != KV_OK) {
    fprintf(stderr, "no results document: %s\n", kv_last_error_message());
    kv_simulation_destroy(sim);
    return 1;
  }
  printf("results document:\n%s\n", results);
  kv_simulation_destroy(sim);
  return 0;
}
