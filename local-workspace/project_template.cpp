/*
 * Produces the single C source file of a generated project. IsProjectName limits names to
 * characters that can go into a file name and a C string literal, and ProjectSource puts that name
 * into a fixed C99 template in place of each @NAME@ marker. Callers are expected to check the name
 * with IsProjectName before passing it to ProjectSource.
 */
#include "local-workspace/project_template.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// A raw string, so the C escapes and quotes in it are copied literally; @NAME@ appears in the
// build comment, the run comment and the name passed to kv_simulation_create.
const char kSource[] = R"(/* @NAME@: a Kestrava simulation program.
 *
 * Build:  cc -std=c99 -o @NAME@ @NAME@.c $(pkg-config --cflags --libs kestrava)
 * Run:    ./@NAME@            (submits its execution to the Workspace)
 *         ./@NAME@ --inputs inputs.json --results results.json
 */
#include <stdio.h>

#include <kestrava.h>

static int step(kv_simulation* sim, uint64_t t_ms, void* user) {
  kv_outputs* out;
  (void)user;
  if (kv_simulation_outputs(sim, &out) != KV_OK) return 1;
  /* Replace with the model: read inputs, compute, write outputs. */
  kv_output_set(out, "time_s", (double)t_ms / 1000.0);
  return 0;
}

int main(void) {
  kv_simulation* sim = NULL;
  kv_status status;
  /* One minute in steps of one second. */
  if (kv_simulation_create("@NAME@", 60 * 1000, 1000, &sim) != KV_OK) {
    fprintf(stderr, "cannot create the simulation: %s\n", kv_last_error_message());
    return 1;
  }
  kv_simulation_set_step_callback(sim, step, NULL);
  status = kv_simulation_run(sim);
  if (status != KV_OK) fprintf(stderr, "the run failed: %s\n", kv_last_error_message());
  kv_simulation_destroy(sim);
  return status == KV_OK ? 0 : 1;
}
)";

}  // namespace

bool IsProjectName(const std::string& name) {
  // "heat-pump_2" passes, while "my sim", "a\"b" and names longer than 64 characters fail.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string ProjectSource(const std::string& name) {
  std::string source = kSource;
  const std::string marker = "@NAME@";
  for (std::size_t at = source.find(marker); at != std::string::npos;
       at = source.find(marker, at + name.size())) {
    source.replace(at, marker.size(), name);
  }
  return source;
}

}  // namespace KestravaBase::LocalWorkspace
