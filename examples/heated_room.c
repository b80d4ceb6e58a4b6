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
 * A rule ("comfort") checks every step after the first three hours that the room is
 * within 1.5 °C of its set point, and the run names the requirement it
 * verifies. At the end the library records the run in the Workspace as an
 * execution (the inputs it read, its outputs over time, its parameters and
 * verdicts), or writes that results document with --results.
 *
 *   ./heated_room                                     recorded in the Workspace
 *   ./heated_room --inputs heated_room_inputs.json    with weather and set point from the file
 *   ./heated_room --inputs heated_room_inputs.json --results out.json   written, not recorded
 */
#include <stdio.h>

#include <kestrava.h>

typedef struct {
  double set_point_c;
  double temperature_c; /* room air */
  int heater_on;
  double energy_kwh; /* heater energy so far */
  kv_rule* comfort;  /* the comfort rule, updated every step */
} room_state;

/* The room's physics, fixed for this example. */
static const double kCapacityJPerK = 2.0e6; /* air and furniture */
static const double kLossWPerK = 120.0;     /* walls and windows */
static const double kHeaterW = 2000.0;

/* The built-in weather: 5 °C at 3 h, rising to 11 °C at 15 h and back. */
static double built_in_outside_c(uint64_t t_ms) {
  const double hours = (double)(t_ms % (24ull * 3600 * 1000)) / 3.6e6;
  const double since_coldest = hours >= 3.0 ? hours - 3.0 : hours + 21.0;
  const double warmth =
      since_coldest <= 12.0 ? since_coldest / 12.0 : (24.0 - since_coldest) / 12.0;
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
  if (kv_simulation_inputs(sim, &in) != KV_OK || kv_simulation_outputs(sim, &out) != KV_OK)
    return 1;
  if (kv_input_get(in, "outside_temperature_c", built_in_outside_c(t_ms), &outside) != KV_OK)
    return 1;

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
  if (t_ms >= 3ull * 3600 * 1000) {
    const double off_by = room->temperature_c - room->set_point_c;
    const double margin = 1.5 - (off_by < 0 ? -off_by : off_by);
    if (kv_rule_update_always(room->comfort, margin >= 0, margin) != KV_OK) return 1;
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

int main(void) {
  kv_simulation* sim = NULL;
  room_state room;
  kv_rule* comfort = NULL;
  kv_status status;
  int result = 1;

  /* One day in 15-minute steps. */
  if (kv_simulation_create("heated-room", 24ull * 3600 * 1000, 15 * 60 * 1000, &sim) != KV_OK) {
    fprintf(stderr, "cannot create the simulation: %s\n", kv_last_error_message());
    return 1;
  }
  kv_simulation_set_init_callback(sim, init, &room);
  kv_simulation_set_step_callback(sim, step, &room);
  kv_simulation_set_finalize_callback(sim, finalize, &room);
  /* The room stays within 1.5 C of its set point once it warmed up (3 h). */
  if (kv_rule_always(sim, "comfort", 0.0, &comfort) != KV_OK) {
    fprintf(stderr, "cannot declare the rule: %s\n", kv_last_error_message());
    kv_simulation_destroy(sim);
    return 1;
  }
  room.comfort = comfort;
  kv_verify_requirement(sim, "ROOM-COMFORT-1");

  /* The library reads the program's own options: --inputs <file> applies an
   * inputs document (else the simulation's pending inputs in the Workspace
   * are used), --results <file> writes the results document instead of
   * recording the run in the Workspace. */
  status = kv_simulation_run(sim);
  if (status != KV_OK) {
    fprintf(stderr, "heated_room: %s\n", kv_last_error_message());
    kv_simulation_destroy(sim);
    return 1;
  }
  /* A run can end without error and still fail its rules; the exit status is
   * what kestrava-tool (and any script) reads as passed or failed. */
  if (kv_simulation_get_result(sim, &result) != KV_OK) {
    fprintf(stderr, "heated_room: %s\n", kv_last_error_message());
    kv_simulation_destroy(sim);
    return 1;
  }
  kv_simulation_destroy(sim);
  if (result != 0) {
    fprintf(stderr, "heated_room: the run did not pass its rules (result %d)\n", result);
    return 1;
  }
  return 0;
}
