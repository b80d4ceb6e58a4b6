/*
 * A heated room with a thermostat.
 *
 * The room loses heat to the outside through its walls and gains it from a
 * heater that a thermostat switches on below 20.5 °C and off above 21.5 °C.
 * The simulation runs one day in steps of one minute and records the room
 * temperature, the heater's state and the power it draws.
 *
 *   ./heated_room            run offline and print what was computed
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <kestrava.h>

typedef struct {
  double temperature_c;  /* room air */
  int heater_on;
  double energy_kwh;     /* heater energy so far */
} room_state;

/* The room's physics, fixed for this example. */
static const double kCapacityJPerK = 2.0e6;    /* air and furniture */
static const double kLossWPerK = 120.0;        /* walls and windows */
static const double kHeaterW = 2000.0;
static const double kLowC = 20.5, kHighC = 21.5;

/* Outside: 5 °C at night, 11 °C in the afternoon. */
static double outside_c(uint64_t t_ms) {
  const double hours = (double)t_ms / 3.6e6;
  return 8.0 - 3.0 * cos((hours - 3.0) / 24.0 * 2.0 * 3.14159265358979);
}

static int init(kv_simulation* sim, uint64_t t_ms, void* user) {
  room_state* room = user;
  (void)sim;
  (void)t_ms;
  room->temperature_c = 18.0;
  room->heater_on = 0;
  room->energy_kwh = 0.0;
  return 0;
}

static int step(kv_simulation* sim, uint64_t t_ms, void* user) {
  room_state* room = user;
  uint64_t total_ms, step_ms;
  kv_outputs* out;
  if (kv_simulation_get_timing(sim, &total_ms, &step_ms) != KV_OK) return 1;
  if (kv_simulation_outputs(sim, &out) != KV_OK) return 1;

  /* The thermostat decides, then the room warms or cools for one step. */
  if (room->temperature_c < kLowC) room->heater_on = 1;
  if (room->temperature_c > kHighC) room->heater_on = 0;
  {
    const double dt_s = (double)step_ms / 1000.0;
    const double outside = outside_c(t_ms);
    const double power_w = room->heater_on ? kHeaterW : 0.0;
    const double net_w = power_w - kLossWPerK * (room->temperature_c - outside);
    room->temperature_c += net_w * dt_s / kCapacityJPerK;
    room->energy_kwh += power_w * dt_s / 3.6e6;

    kv_output_set(out, "room_temperature_c", room->temperature_c);
    kv_output_set(out, "outside_temperature_c", outside);
    kv_output_set(out, "heater_on", room->heater_on);
    kv_output_set(out, "heater_power_w", power_w);
  }
  return 0;
}

static int finalize(kv_simulation* sim, uint64_t t_ms, void* user) {
  const room_state* room = user;
  (void)sim;
  printf("after %.1f h: room %.2f C, heater %s, %.2f kWh used\n", (double)t_ms / 3.6e6,
         room->temperature_c, room->heater_on ? "on" : "off", room->energy_kwh);
  return 0;
}

int main(void) {
  kv_simulation* sim = NULL;
  room_state room;
  kv_status status;

  /* One day in one-minute steps. */
  if (kv_simulation_create("heated-room", 24ull * 3600 * 1000, 60 * 1000, &sim) != KV_OK) {
    fprintf(stderr, "cannot create the simulation: %s\n", kv_last_error_message());
    return 1;
  }
  kv_simulation_set_init_callback(sim, init, &room);
  kv_simulation_set_step_callback(sim, step, &room);
  kv_simulation_set_finalize_callback(sim, finalize, &room);
  kv_simulation_set_run_offline(sim, 1);

  status = kv_simulation_run(sim);
  /* An offline run records nothing in the Workspace, so the library reports it
   * as failed; everything else about the run went through. */
  if (status != KV_OK && strstr(kv_last_error_message(), "ran offline") == NULL) {
    fprintf(stderr, "the run failed: %s\n", kv_last_error_message());
    kv_simulation_destroy(sim);
    return 1;
  }
  printf("offline run: nothing was submitted\n");
  kv_simulation_destroy(sim);
  return 0;
}
