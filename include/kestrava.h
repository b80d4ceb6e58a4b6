/*
 * kestrava.h — the C interface of libkestrava.
 *
 * A simulation program creates a simulation with a name, a total time and a
 * step size in milliseconds, gives it init, step and finalize callbacks, and
 * runs it: the library calls the step callback at t = 0, step, 2*step, ... up
 * to the total time and records every output after every step.
 *
 * Conventions
 * - Every function except kv_api_version, kv_version and kv_last_error_message
 *   returns a kv_status: KV_OK (0) on success, otherwise an error code; the
 *   error's text is then available from kv_last_error_message() on the same
 *   thread until the next failure on that thread.
 * - Handles from kv_simulation_create, kv_simulation_create_persistent,
 *   kv_inputs_create and kv_outputs_create belong to the caller and are freed
 *   with the matching destroy function. The inputs and outputs handles a
 *   simulation hands out, and every rule handle, belong to the simulation.
 * - Strings handed back stay valid until the next call that returns a string
 *   on the same handle.
 * - A handle is used by one thread at a time.
 */
#ifndef KESTRAVA_H
#define KESTRAVA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KV_API __attribute__((visibility("default")))
#else
#define KV_API
#endif

/* Status codes. */
typedef int kv_status;
enum {
  KV_OK = 0,            /* success */
  KV_ERR_ARGUMENT = 1,  /* a NULL or invalid argument, a refused rule or requirement */
  KV_ERR_NOT_FOUND = 2, /* a missing parameter, an index out of range, an unreadable file */
  KV_ERR_TYPE = 3,      /* a value of the wrong JSON type */
  KV_ERR_PARSE = 4,     /* malformed JSON text, or JSON of the wrong shape */
  KV_ERR_CALLBACK = 5,  /* a user callback returned non-zero */
  KV_ERR_INTERNAL = 6   /* any other failure, the run's own errors included */
};

/* Opaque handles. */
typedef struct kv_simulation kv_simulation;
typedef struct kv_inputs kv_inputs;
typedef struct kv_outputs kv_outputs;
typedef struct kv_rule kv_rule;

/* A user callback: return 0 for success; any other value fails the run. */
typedef int (*kv_callback)(kv_simulation* simulation, uint64_t t_ms, void* user);

/* ---- Meta and errors ---------------------------------------------------- */

/* The interface version: 1. */
KV_API int kv_api_version(void);
/* The library version text, such as "0.13.0". */
KV_API const char* kv_version(void);
/* The text of the latest failure on this thread; "" before any. */
KV_API const char* kv_last_error_message(void);

/* ---- Lifecycle ---------------------------------------------------------- */

/* Creates a simulation; *out is NULL on failure. step_ms must be > 0. */
KV_API kv_status kv_simulation_create(const char* name, uint64_t total_time_ms, uint64_t step_ms,
                                      kv_simulation** out);
/* As kv_simulation_create; after a first run that ends without error, the
 * simulation keeps serving runs requested over a websocket
 * (ws://127.0.0.1:9090; KESTRAVA_WS_HOST names another IPv4 address) until
 * SIGINT or SIGTERM, one run at a time; then kv_simulation_run returns. Each
 * requested run calls the callbacks on a thread of the server. */
KV_API kv_status kv_simulation_create_persistent(const char* name, uint64_t total_time_ms,
                                                 uint64_t step_ms, kv_simulation** out);
KV_API kv_status kv_simulation_destroy(kv_simulation* simulation);
/* One whole run: the callbacks over the time grid, then the results. A failed
 * callback gives KV_ERR_CALLBACK. */
KV_API kv_status kv_simulation_run(kv_simulation* simulation);
/* Asks the Workspace to delete the simulation's records. */
KV_API kv_status kv_simulation_reset_data(kv_simulation* simulation);
KV_API kv_status kv_simulation_set_name(kv_simulation* simulation, const char* name);
KV_API kv_status kv_simulation_get_name(kv_simulation* simulation, const char** out);

/* ---- Timing and flags --------------------------------------------------- */

KV_API kv_status kv_simulation_set_timing(kv_simulation* simulation, uint64_t total_time_ms,
                                          uint64_t step_ms);
KV_API kv_status kv_simulation_get_timing(kv_simulation* simulation, uint64_t* total_time_ms,
                                          uint64_t* step_ms);
/* An offline run contacts nothing and always ends with an error. */
KV_API kv_status kv_simulation_set_run_offline(kv_simulation* simulation, int offline);
/* Records the fingerprint of the file at path instead of the running
 * program's; NULL or "" goes back to the running program. */
KV_API kv_status kv_simulation_set_fingerprint_file(kv_simulation* simulation, const char* path);

/* ---- Callbacks ---------------------------------------------------------- */

/* A NULL fn removes the callback. */
KV_API kv_status kv_simulation_set_init_callback(kv_simulation* simulation, kv_callback fn,
                                                 void* user);
KV_API kv_status kv_simulation_set_step_callback(kv_simulation* simulation, kv_callback fn,
                                                 void* user);
KV_API kv_status kv_simulation_set_finalize_callback(kv_simulation* simulation, kv_callback fn,
                                                     void* user);

/* ---- Result ------------------------------------------------------------- */

/* 1 before any run, 0 for a passed run, otherwise the number of the first
 * failing step or -1. */
KV_API kv_status kv_simulation_get_result(kv_simulation* simulation, int* out);
KV_API kv_status kv_simulation_set_result(kv_simulation* simulation, int result);

/* ---- Step inputs -------------------------------------------------------- */

/* Adds a window [start_ms, end_ms) of input series for the current run. The
 * document is inline JSON when it begins with "{", else a file path; its "x"
 * values count milliseconds from start_ms. Documents are read once per run
 * and cached; a run drops the windows added before it started, so add them
 * from the init or step callback. The document is loaded before the
 * simulation is checked. */
KV_API kv_status kv_simulation_add_step_inputs(kv_simulation* simulation, const char* document,
                                               uint64_t start_ms, uint64_t end_ms);
/* Removes every step-input window (the cached documents stay). */
KV_API kv_status kv_simulation_clear_step_inputs(kv_simulation* simulation);
/* The document's length: the largest last "x" of its inputs, in ms. */
KV_API kv_status kv_inputs_document_duration(const char* document, uint64_t* out_ms);

/* ---- Inputs objects ----------------------------------------------------- */

/* The simulation's inputs; owned by the simulation. */
KV_API kv_status kv_simulation_inputs(kv_simulation* simulation, kv_inputs** out);
/* A free-standing inputs object, freed with kv_inputs_destroy. */
KV_API kv_status kv_inputs_create(kv_inputs** out);
KV_API kv_status kv_inputs_destroy(kv_inputs* inputs);
/* Removes every input series (step-input windows stay). */
KV_API kv_status kv_inputs_clear(kv_inputs* inputs);
/* The number of input series: loaded ones and those recorded by reads. */
KV_API kv_status kv_inputs_count(kv_inputs* inputs, size_t* out);
KV_API kv_status kv_inputs_contains(kv_inputs* inputs, const char* name, int* out);
/* The index-th series name in name order. */
KV_API kv_status kv_inputs_key_at(kv_inputs* inputs, size_t index, const char** out);
/* Loads series from a JSON array [{"label", "x": [ms, ...], "y": [...]}, ...];
 * a label that already has a series is skipped. */
KV_API kv_status kv_inputs_load_json(kv_inputs* inputs, const char* series_json);
/* The input's value at the current step: from a loaded series, else from a
 * step-input window, else the fallback. Reads not answered by a loaded series
 * are recorded with the run's inputs. */
KV_API kv_status kv_input_get(kv_inputs* inputs, const char* name, double fallback, double* out);

/* ---- Outputs objects ---------------------------------------------------- */

/* The simulation's outputs; owned by the simulation. */
KV_API kv_status kv_simulation_outputs(kv_simulation* simulation, kv_outputs** out);
/* A free-standing outputs object, freed with kv_outputs_destroy. */
KV_API kv_status kv_outputs_create(kv_outputs** out);
KV_API kv_status kv_outputs_destroy(kv_outputs* outputs);
/* Removes every recorded series and every current value. */
KV_API kv_status kv_outputs_clear(kv_outputs* outputs);
/* The number of current output values. */
KV_API kv_status kv_outputs_count(kv_outputs* outputs, size_t* out);
KV_API kv_status kv_outputs_contains(kv_outputs* outputs, const char* name, int* out);
/* The index-th output name in name order. */
KV_API kv_status kv_outputs_key_at(kv_outputs* outputs, size_t index, const char** out);
/* Sets an output; during a run every output is recorded after each step. */
KV_API kv_status kv_output_set(kv_outputs* outputs, const char* name, double value);
/* Reads an output; an unknown name is added with the value 0. */
KV_API kv_status kv_output_get(kv_outputs* outputs, const char* name, double* out);

/* ---- Parameters --------------------------------------------------------- */

/* The JSON type of a parameter, as kv_param_type writes it. */
typedef int kv_param_kind;
enum {
  KV_PARAM_NULL = 0,
  KV_PARAM_BOOL = 1,
  KV_PARAM_INT = 2, /* signed or unsigned integer */
  KV_PARAM_DOUBLE = 3,
  KV_PARAM_STRING = 4,
  KV_PARAM_OTHER = 5 /* object or array */
};

/* Queries. Names are listed in byte-wise ascending order. */
KV_API kv_status kv_param_count(kv_simulation* simulation, size_t* out);
KV_API kv_status kv_param_contains(kv_simulation* simulation, const char* name, int* out);
KV_API kv_status kv_param_key_at(kv_simulation* simulation, size_t index, const char** out);
KV_API kv_status kv_param_type(kv_simulation* simulation, const char* name, int* out);

/* Typed getters: KV_ERR_NOT_FOUND for a missing parameter, KV_ERR_TYPE for
 * one that does not convert (numbers and booleans convert to one another). */
KV_API kv_status kv_param_get_double(kv_simulation* simulation, const char* name, double* out);
KV_API kv_status kv_param_get_int64(kv_simulation* simulation, const char* name, int64_t* out);
KV_API kv_status kv_param_get_bool(kv_simulation* simulation, const char* name, int* out);
KV_API kv_status kv_param_get_string(kv_simulation* simulation, const char* name, const char** out);
/* The value as compact JSON text. */
KV_API kv_status kv_param_get_json(kv_simulation* simulation, const char* name, const char** out);

/* Getters with a fallback: a missing parameter is created with the fallback,
 * which an inputs document may still replace at the next run. */
KV_API kv_status kv_param_get_or_double(kv_simulation* simulation, const char* name,
                                        double fallback, double* out);
KV_API kv_status kv_param_get_or_int64(kv_simulation* simulation, const char* name,
                                       int64_t fallback, int64_t* out);
KV_API kv_status kv_param_get_or_bool(kv_simulation* simulation, const char* name, int fallback,
                                      int* out);
KV_API kv_status kv_param_get_or_json(kv_simulation* simulation, const char* name,
                                      const char* fallback_json, const char** out);

/* Setters. A value set here is the program's own: inputs documents do not
 * replace it. */
KV_API kv_status kv_param_set_double(kv_simulation* simulation, const char* name, double value);
KV_API kv_status kv_param_set_int64(kv_simulation* simulation, const char* name, int64_t value);
KV_API kv_status kv_param_set_bool(kv_simulation* simulation, const char* name, int value);
KV_API kv_status kv_param_set_string(kv_simulation* simulation, const char* name,
                                     const char* value);
KV_API kv_status kv_param_set_json(kv_simulation* simulation, const char* name, const char* json);

/* ---- JSON in and out ---------------------------------------------------- */

/* Applies an inputs document {"inputs": [...], "parameters": {...}}: its
 * series join the inputs (labels already present are kept) and its
 * parameters set those that are missing or hold a fallback. Malformed text
 * gives KV_ERR_PARSE; a document of another shape applies what it can. */
KV_API kv_status kv_simulation_apply_inputs_json(kv_simulation* simulation, const char* json);
/* The results document as compact JSON: "inputs", "results", "parameters"
 * (with Kestrava.SimulationTime, Kestrava.SimulationStepSize and
 * Kestrava.BinaryFingerprint, which this call writes into the parameters),
 * "verification" and "requirements" when there are any, "executionTime".
 * Usable before, between and after runs. */
KV_API kv_status kv_simulation_results_json(kv_simulation* simulation, const char** out);

/* ---- Verification rules ------------------------------------------------- */

/*
 * Rules are declared by name in the simulation's rule registry and judged
 * after every step; at the end of a run each rule prints one line and the
 * results carry its record. Declaring a name again returns the same rule with
 * the new parameters. Refused declarations and updates return KV_ERR_ARGUMENT
 * with the reason as the last error. Rule handles belong to the simulation.
 */

/* The model reports once per step whether a condition holds (see
 * kv_rule_update_always); a failing stretch counts once it lasts debounce_s. */
KV_API kv_status kv_rule_always(kv_simulation* simulation, const char* name, double debounce_s,
                                kv_rule** out);
/* Every rising trigger must be answered within deadline_s, the answer then
 * held for hold_s. */
KV_API kv_status kv_rule_response(kv_simulation* simulation, const char* name, double deadline_s,
                                  double hold_s, kv_rule** out);
/* After every target change the value must come within band of the target in
 * settle_s and stay hold_s; NaN max_overshoot means no overshoot limit. */
KV_API kv_status kv_rule_settle(kv_simulation* simulation, const char* name, double band,
                                double settle_s, double hold_s, double max_overshoot,
                                kv_rule** out);
/* Mode changes must be allowed transitions; dwell times may be limited. */
KV_API kv_status kv_rule_mode(kv_simulation* simulation, const char* name, kv_rule** out);

/* Signal rules sample the output or input named signal after every step,
 * only while the output or input named gate is non-zero (NULL or "": no
 * gate). out may be NULL. */
KV_API kv_status kv_rule_rate(kv_simulation* simulation, const char* name, const char* signal,
                              const char* gate, double max_rate, kv_rule** out);
KV_API kv_status kv_rule_energy(kv_simulation* simulation, const char* name, const char* signal,
                                const char* gate, double factor, double budget, kv_rule** out);
KV_API kv_status kv_rule_percent(kv_simulation* simulation, const char* name, const char* signal,
                                 const char* gate, double percent, kv_rule** out);
KV_API kv_status kv_rule_wear(kv_simulation* simulation, const char* name, const char* signal,
                              const char* gate, double max_reversals_per_h, double max_travel_per_h,
                              double dead_band, kv_rule** out);
KV_API kv_status kv_rule_oscillation(kv_simulation* simulation, const char* name,
                                     const char* signal, const char* gate, double amplitude,
                                     double duration_s, kv_rule** out);

/* Updates: once per rule and step, from the step callback. margin says how
 * far the condition is from failing (larger is better; NaN for none). */
KV_API kv_status kv_rule_update_always(kv_rule* rule, int ok, double margin);
KV_API kv_status kv_rule_update_response(kv_rule* rule, int trigger, int response);
KV_API kv_status kv_rule_update_settle(kv_rule* rule, double value, double target);
KV_API kv_status kv_rule_update_mode(kv_rule* rule, double mode);
/* Mode rule declarations, at any time; NaN as a mode matches any mode. */
KV_API kv_status kv_rule_mode_allow(kv_rule* rule, double from, double to);
KV_API kv_status kv_rule_mode_dwell(kv_rule* rule, double mode, double min_s, double max_s);

/* The verdict so far: *pass 1 or 0; *margin (optional) the current margin,
 * NaN when the rule has none. */
KV_API kv_status kv_rule_result(kv_rule* rule, int* pass, double* margin);

/* ---- Requirements ------------------------------------------------------- */

/* Declares that this run verifies requirement id: for the whole run when
 * called outside a step (before the first run: for every run), at the step's
 * time when called from the step callback. At the end of the run the
 * requirements are printed and merged into the requirements file
 * (KESTRAVA_REQUIREMENTS_FILE, default "kestrava-requirements.json"). */
KV_API kv_status kv_verify_requirement(kv_simulation* simulation, const char* id);

/* ---- Login --------------------------------------------------------------- */

/* Demands a login that needs no browser: KESTRAVA_USERNAME and
 * KESTRAVA_PASSWORD, or a usable KESTRAVA_ACCESS_TOKEN, with which a token is
 * obtained. Returns 0 when it is; otherwise prints why on standard error,
 * naming the program `name` ("test" when NULL), and ends the process with
 * exit status 1. */
KV_API kv_status kv_require_non_interactive(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* KESTRAVA_H */
