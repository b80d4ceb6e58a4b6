// Randomised whole runs through the C interface, each reduced to a transcript
// of everything a program can observe: every status and error text, the values
// read, the run's result, every rule's verdict, the keys of the inputs and
// outputs and the results document. The transcripts of a fixed set of seeds
// are pinned by their hashes, so any change of the run's storage or of the
// document writer that alters one observable byte fails here.
//
// The runs cover outputs that change, stay constant, repeat a few values, turn
// NaN or infinite, are set only now and then or declared by a read; runs that
// record again over their own series (a second run without clearing, a new
// step size) so samples land at equal or earlier times; loaded inputs with
// odd times and non-number values; step-input windows; rules of every kind,
// some refused, some updated twice, some on signals that never exist.
//
// To print a new table after an intended change of behaviour, run the test
// with KESTRAVA_DIFFERENTIAL_PRINT=1; with KESTRAVA_DIFFERENTIAL_DUMP=<dir>
// every transcript is also written to <dir>/<seed>.txt, for diffing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "kestrava.h"

namespace {

// splitmix64: small, and the same sequence on every platform.
class Rng {
 public:
  // The seed is the starting state. The golden table uses seeds 1 to 120.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // Adds the fixed increment to the state, then mixes the sum with two xor-shift-multiply rounds
  // and a final xor-shift. The mixing leaves the state itself untouched, so the sequence depends
  // only on the seed.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  // True when Below(100) gives 0 to percent - 1, so Chance(40) holds for 40 of the 100 outcomes.
  // It always consumes one draw, even for 0 or 100.
  bool Chance(int percent) { return Below(100) < static_cast<std::uint64_t>(percent); }
  // The top 53 bits divided by 2^53 give a double in [0, 1), and every such value is exactly
  // representable.
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  // Makes one Below draw per call to pick an index from 0 to size - 1.
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }

 private:
  std::uint64_t state_;
};

// %.17g prints enough digits to tell any two doubles apart and prints NaN, infinities and negative
// zero as text, so every value reaches the transcript exactly.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Transcript picks a shape with Below(6), so adding a shape also means changing that count.
enum class Shape { kChanging, kConstant, kRepeating, kWild, kSometimes, kIntegral };

struct OutputPlan {
  std::string name;
  Shape shape;
  // Slope per millisecond for kChanging.
  double a;
  // Offset for kChanging, the value for kConstant and the base for kSometimes.
  double b;
  // The value kRepeating holds between its changes.
  double last = 0;
};

// kSignal marks the rules fed from a named signal; UpdateRules never updates them.
enum class Update { kAlways, kResponse, kSettle, kMode, kSignal };

struct RulePlan {
  kv_rule* rule;
  Update update;
};

// Holds everything one seed's run touches: the generator, the growing transcript and the plans the
// callbacks follow. The same object is the user pointer of all three callbacks.
struct Scenario {
  explicit Scenario(std::uint64_t seed) : rng(seed) {}

  void Log(const std::string& line) {
    log += line;
    log += '\n';
  }
  void LogStatus(const std::string& what, kv_status status) {
    if (status == KV_OK) {
      Log(what + " ok");
    } else {
      // A failure line carries the numeric status and the library's last error text, so a changed
      // message changes the hash.
      Log(what + " " + std::to_string(status) + " " + kv_last_error_message());
    }
  }

  Rng rng;
  std::string log;
  kv_simulation* simulation = nullptr;
  std::vector<OutputPlan> outputs;
  std::vector<RulePlan> rules;
  std::vector<std::string> read_names;
  // Whole inputs documents for kv_simulation_add_step_inputs, all built before the first run.
  std::vector<std::string> step_documents;
  // The step index at which Step returns 3, or -1 for none. It is drawn again for each later run.
  int fail_at_step = -1;
  // Counts steps within one run; Init sets it back to 0.
  int step_index = 0;
  bool model_writes_step_result = false;
};

// Names are drawn from this pool for outputs, reads and rules, so they collide. The pool includes
// names that differ only in case or by a suffix, dotted names, names under the "Kestrava." prefix,
// and one with non-ASCII bytes.
const std::vector<std::string>& NamePool() {
  static const std::vector<std::string> names = {
      "speed", "temp",          "Temp",          "a",        "z.last", "valve",
      "level", "Kestrava.Step", "Kestrava.Zeta", "ab",       "b",      "temp\xc3\xa9rature",
      "power", "mode",          "door",          "pressure", "flow",   "x1"};
  return names;
}

// Returns either a special value or a random magnitude. Each call consumes at least two draws.
double WildValue(Rng& rng) {
  static const std::vector<double> specials = {std::numeric_limits<double>::quiet_NaN(),
                                               std::numeric_limits<double>::infinity(),
                                               -std::numeric_limits<double>::infinity(),
                                               -0.0,
                                               0.0,
                                               1e300,
                                               5e-324,
                                               0.1,
                                               1e15,
                                               123456789012345678.0,
                                               -2.5,
                                               1e-7,
                                               3.0,
                                               9007199254740993.0};
  // Four draws in ten pick a fixed special: NaN, both infinities, both zeros, a very large value,
  // a subnormal, or integers past the 53-bit range of exact doubles.
  if (rng.Chance(40)) return rng.Pick(specials);
  // Otherwise the result is a uniform value in [-0.5, 0.5) times 10^k, with k from -4 to 7. So k =
  // -4 stays below 0.00005 in magnitude, and k = 7 reaches up to 5e6.
  return (rng.Unit() - 0.5) * std::pow(10.0, static_cast<double>(rng.Below(12)) - 4.0);
}

// Returns the value for t_ms and sets *set to whether the output is written this step. kRepeating,
// kWild and kSometimes draw from rng, so the order of the plans fixes the sequence of draws.
double OutputValue(OutputPlan& plan, Rng& rng, std::uint64_t t_ms, bool* set) {
  *set = true;
  const double t = static_cast<double>(t_ms);
  switch (plan.shape) {
    case Shape::kChanging:
      return plan.a * t + plan.b;
    case Shape::kConstant:
      return plan.b;
    case Shape::kRepeating:
      // Each step has a 30% chance to jump to 0, 1 or 2; otherwise the last value is written
      // again.
      if (rng.Chance(30)) plan.last = static_cast<double>(rng.Below(3));
      return plan.last;
    case Shape::kWild:
      return WildValue(rng);
    // Written on about 3 steps in 10. The value is drawn even when nothing is written, so the
    // number of draws does not depend on the chance.
    case Shape::kSometimes:
      *set = rng.Chance(30);
      return plan.b + static_cast<double>(rng.Below(2));
    case Shape::kIntegral:
      // A step function of time: t = 100 ms gives floor(14.28...) = 14.
      return std::floor(t / 7.0);
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

// A series element for an inputs document, with the odd forms the loader
// meets: unsorted and repeated times, negative, fractional and boolean
// times, empty "x", short, missing or non-list "y", non-number values.
std::string SeriesElement(Rng& rng, const std::string& label, bool allow_non_numbers) {
  std::string element = "{\"label\":\"" + label + "\"";
  // Forms 0 and 1 (1 in 10 together) give a scalar "x" or two empty lists. Every other form builds
  // 1 to 8 samples.
  const std::uint64_t form = rng.Below(20);
  if (form == 0) return element + ",\"x\":5,\"y\":[1]}";
  if (form == 1) return element + ",\"x\":[],\"y\":[]}";
  std::string x = "[";
  std::string y = "[";
  const std::uint64_t n = 1 + rng.Below(8);
  // t only grows, by 0 to 399 per ordinary sample, so times stay in order unless an odd form is
  // chosen.
  std::uint64_t t = rng.Below(50);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i != 0) {
      x += ',';
      y += ',';
    }
    // Each odd form has a 1 in 30 chance: a negative time, a fractional time, a boolean, a repeat
    // of the last time, or, after a further 30% check, a string. A failed 30% check falls through
    // to an ordinary time.
    const std::uint64_t odd = rng.Below(30);
    if (odd == 0) {
      x += "-3";
    } else if (odd == 1) {
      x += Number(static_cast<double>(t) + 0.75);
    } else if (odd == 2) {
      x += "true";
    } else if (odd == 3) {
      x += std::to_string(t);  // a repeated time
    } else if (odd == 4 && rng.Chance(30)) {
      x += "\"late\"";  // ends the load
    } else {
      t += rng.Below(400);
      x += std::to_string(t);
    }
    // Kinds 0-5 round a wild value to hundredths, 6-7 give integers from -500 to 499, and 8-9 the
    // largest unsigned 64-bit integer. Kinds 10-13 give non-numbers and are reachable only when
    // allowed.
    const std::uint64_t kind = rng.Below(allow_non_numbers ? 14 : 10);
    if (kind < 6) {
      y += Number(std::round(WildValue(rng) * 100) / 100);
    } else if (kind < 8) {
      y += std::to_string(static_cast<std::int64_t>(rng.Below(1000)) - 500);
    } else if (kind < 10) {
      y += "18446744073709551615";
    } else if (kind == 10) {
      y += "null";
    } else if (kind == 11) {
      y += "true";
    } else if (kind == 12) {
      y += "\"text\"";
    } else {
      y += "[1]";
    }
  }
  x += ']';
  y += ']';
  element += ",\"x\":" + x;
  // Each of the first four forms has a 1 in 12 chance: "y" missing, null, a scalar (only when
  // non-numbers are allowed, otherwise the full list), or a single element. The other 8 in 12 use
  // the list built above.
  const std::uint64_t y_form = rng.Below(12);
  if (y_form == 0) return element + "}";
  if (y_form == 1) return element + ",\"y\":null}";
  if (y_form == 2 && allow_non_numbers) return element + ",\"y\":7}";
  if (y_form == 3) return element + ",\"y\":[1]}";
  return element + ",\"y\":" + y + "}";
}

// Builds 0 to 4 elements; about 1 in 20 has a numeric label.
std::string SeriesList(Rng& rng, bool allow_non_numbers) {
  std::string list = "[";
  const std::uint64_t n = rng.Below(5);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i != 0) list += ',';
    if (rng.Chance(5)) {
      list += "{\"label\":3,\"x\":[0],\"y\":[1]}";
    } else {
      list += SeriesElement(rng, rng.Pick(NamePool()), allow_non_numbers);
    }
  }
  return list + "]";
}

// Always well formed: 1 to 3 series of 1 to 4 samples. Times never go back (a step of 0 repeats a
// time), and values are quarters from 0 to 24.75.
std::string StepDocument(Rng& rng) {
  std::string inputs = "[";
  const std::uint64_t n = 1 + rng.Below(3);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i != 0) inputs += ',';
    std::string x = "[";
    std::string y = "[";
    std::uint64_t t = rng.Below(20);
    const std::uint64_t samples = 1 + rng.Below(4);
    for (std::uint64_t k = 0; k < samples; ++k) {
      if (k != 0) {
        x += ',';
        y += ',';
      }
      t += rng.Below(300);
      x += std::to_string(t);
      y += Number(static_cast<double>(rng.Below(100)) / 4);
    }
    inputs += "{\"label\":\"" + rng.Pick(NamePool()) + "\",\"x\":" + x + "],\"y\":" + y + "]}";
  }
  return "{\"inputs\":" + inputs + "]}";
}

// Each directly updated rule is updated on about 8 steps in 10, and on 1 in 20 of those it is
// updated twice in the same step. The draws follow rule order, so the rule list fixes their
// sequence.
void UpdateRules(Scenario& s, std::uint64_t t_ms) {
  for (const RulePlan& plan : s.rules) {
    // Because of the short-circuit, kSignal rules draw nothing here.
    if (plan.update == Update::kSignal || !s.rng.Chance(80)) continue;
    const int updates = s.rng.Chance(5) ? 2 : 1;
    for (int u = 0; u < updates; ++u) {
      kv_status status = KV_OK;
      switch (plan.update) {
        case Update::kAlways:
          status = kv_rule_update_always(plan.rule, s.rng.Chance(85) ? 1 : 0, WildValue(s.rng));
          break;
        case Update::kResponse:
          status = kv_rule_update_response(plan.rule, s.rng.Chance(20) ? 1 : 0,
                                           s.rng.Chance(50) ? 1 : 0);
          break;
        case Update::kSettle:
          // Passes a value around 10 whose noise shrinks with time: within 10 ± 2 at t = 0 and
          // within 10 ± 0.5 at t = 300 ms. The second argument is 12 about 1 time in 20.
          status = kv_rule_update_settle(
              plan.rule,
              10.0 + (s.rng.Unit() - 0.5) * 4.0 / (1.0 + static_cast<double>(t_ms) / 100.0),
              s.rng.Chance(5) ? 12.0 : 10.0);
          break;
        case Update::kMode:
          status = kv_rule_update_mode(plan.rule, static_cast<double>(s.rng.Below(3)));
          break;
        case Update::kSignal:
          break;
      }
      // Only refused updates are logged, so a change in an update's status changes the hash.
      if (status != KV_OK) s.LogStatus("update at " + std::to_string(t_ms), status);
    }
  }
  // Logged whether accepted or refused, since the first rule may itself be a mode rule.
  if (s.rng.Chance(3) && !s.rules.empty()) {
    // An update of the wrong kind.
    s.LogStatus("wrong kind", kv_rule_update_mode(s.rules.front().rule, 1));
  }
}

// Runs at the start of each run, so step_index counts the steps of the current run.
int Init(kv_simulation* simulation, uint64_t t_ms, void* user) {
  Scenario& s = *static_cast<Scenario*>(user);
  s.Log("init " + std::to_string(t_ms));
  s.step_index = 0;
  // About 6 runs in 10 add one of the step documents, for a window that starts at 0 to 199 ms and
  // lasts 0 to 599 ms.
  if (!s.step_documents.empty() && s.rng.Chance(60)) {
    const std::uint64_t start = s.rng.Below(200);
    s.LogStatus("add step inputs in init",
                kv_simulation_add_step_inputs(simulation, s.rng.Pick(s.step_documents).c_str(),
                                              start, start + s.rng.Below(600)));
  }
  return 0;
}

// The order of the work below fixes the draw sequence: reads, step-input changes, outputs, the
// model's verdict, then rule updates. Reordering it changes every pinned hash.
int Step(kv_simulation* simulation, uint64_t t_ms, void* user) {
  Scenario& s = *static_cast<Scenario*>(user);
  kv_outputs* outputs = nullptr;
  kv_inputs* inputs = nullptr;
  kv_simulation_outputs(simulation, &outputs);
  kv_simulation_inputs(simulation, &inputs);

  for (const std::string& name : s.read_names) {
    if (!s.rng.Chance(70)) continue;
    double value = 0;
    // Each read name is read on about 7 steps in 10, with a wild value as the third argument.
    // Either the value or the refusal is logged.
    const kv_status status = kv_input_get(inputs, name.c_str(), WildValue(s.rng), &value);
    if (status == KV_OK) {
      s.Log("read " + name + " " + Number(value));
    } else {
      s.LogStatus("read " + name, status);
    }
  }
  // On 1 step in 25, step inputs are added from the current time for 0 to 499 ms. On 1 step in 50
  // they are cleared.
  if (!s.step_documents.empty() && s.rng.Chance(4)) {
    s.LogStatus("add step inputs",
                kv_simulation_add_step_inputs(simulation, s.rng.Pick(s.step_documents).c_str(),
                                              t_ms, t_ms + s.rng.Below(500)));
  }
  if (s.rng.Chance(2))
    s.LogStatus("clear step inputs", kv_simulation_clear_step_inputs(simulation));

  for (OutputPlan& plan : s.outputs) {
    bool set = false;
    const double value = OutputValue(plan, s.rng, t_ms, &set);
    if (set) kv_output_set(outputs, plan.name.c_str(), value);
  }
  // On 1 step in 20, a random pool name is read back, which may be an output never set. The value
  // or the numeric status is logged.
  if (s.rng.Chance(5)) {
    double value = 0;
    const std::string& name = s.rng.Pick(NamePool());
    const kv_status status = kv_output_get(outputs, name.c_str(), &value);
    s.Log("output " + name + " " + (status == KV_OK ? Number(value) : std::to_string(status)));
  }
  if (s.model_writes_step_result) {
    kv_output_set(outputs, "Kestrava.StepResult", s.rng.Chance(90) ? 1.0 : 0.0);
    // Writes a non-integer Kestrava.Step (0.5, 1.5, ...) beside the model's own verdict, which is
    // 0 on about 1 step in 10.
    kv_output_set(outputs, "Kestrava.Step", static_cast<double>(s.step_index) + 0.5);
  }
  UpdateRules(s, t_ms);
  // The comparison uses the index before the increment, so fail_at_step = 0 fails the first step
  // of the run.
  return s.step_index++ == s.fail_at_step ? 3 : 0;
}

// Logs only and draws nothing, so it cannot shift later draws.
int Finalize(kv_simulation* /*simulation*/, uint64_t t_ms, void* user) {
  static_cast<Scenario*>(user)->Log("finalize " + std::to_string(t_ms));
  return 0;
}

// Declares 0 to 6 rules. Names r0 to r5 may repeat, and 1 in 25 is empty. The signal is empty
// about 15% of the time and the gate is set only about 30%. These draws happen even for kinds that
// never use them.
void DeclareRules(Scenario& s) {
  const std::uint64_t count = s.rng.Below(7);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string name = "r" + std::to_string(s.rng.Below(6));
    if (s.rng.Chance(4)) name.clear();
    const std::string signal = s.rng.Chance(85) ? s.rng.Pick(NamePool()) : "";
    const std::string gate = s.rng.Chance(30) ? s.rng.Pick(NamePool()) : "";
    kv_rule* rule = nullptr;
    kv_status status = KV_OK;
    Update update = Update::kSignal;
    // Kinds 0 to 3 are updated by the step callback. Kinds 4 to 8 keep kSignal and are never
    // updated directly.
    const std::uint64_t kind = s.rng.Below(9);
    switch (kind) {
      case 0:
        status = kv_rule_always(s.simulation, name.c_str(), s.rng.Chance(50) ? 0.0 : 0.05, &rule);
        update = Update::kAlways;
        break;
      case 1:
        status =
            kv_rule_response(s.simulation, name.c_str(), s.rng.Chance(5) ? -1.0 : 0.2, 0.05, &rule);
        update = Update::kResponse;
        break;
      case 2:
        status = kv_rule_settle(s.simulation, name.c_str(), 0.5, 0.3, 0.1,
                                s.rng.Chance(50) ? nan : 2.0, &rule);
        update = Update::kSettle;
        break;
      case 3:
        status = kv_rule_mode(s.simulation, name.c_str(), &rule);
        update = Update::kMode;
        if (status == KV_OK) {
          // The statuses of these three setup calls are not logged.
          kv_rule_mode_allow(rule, 0, 1);
          kv_rule_mode_allow(rule, 1, 2);
          kv_rule_mode_dwell(rule, 1, 0.01, 0.5);
        }
        break;
      case 4:
        status = kv_rule_rate(s.simulation, name.c_str(), signal.c_str(), gate.c_str(),
                              0.5 + s.rng.Unit(), &rule);
        break;
      case 5:
        status = kv_rule_energy(s.simulation, name.c_str(), signal.c_str(), gate.c_str(), 1.0, 50.0,
                                &rule);
        break;
      case 6:
        status =
            kv_rule_percent(s.simulation, name.c_str(), signal.c_str(), gate.c_str(), 40.0, &rule);
        break;
      case 7:
        status = kv_rule_wear(s.simulation, name.c_str(), signal.c_str(), gate.c_str(), 100.0, nan,
                              0.1, &rule);
        break;
      default:
        status = kv_rule_oscillation(s.simulation, name.c_str(), signal.c_str(), gate.c_str(), 0.5,
                                     s.rng.Chance(5) ? 0.0 : 0.3, &rule);
        break;
    }
    // Refused declarations are logged with their text and are not added to rules.
    s.LogStatus("rule " + name + " kind " + std::to_string(kind), status);
    if (status == KV_OK) s.rules.push_back({rule, update});
  }
}

// Masks the 19 characters after the first "executionTime" key, which is the length of the
// placeholder, so the wall clock never reaches the hash. The key is matched with no space after
// the colon.
std::string WithoutExecutionTime(std::string text) {
  const std::string key = "\"executionTime\":\"";
  const auto at = text.find(key);
  if (at != std::string::npos) text.replace(at + key.size(), 19, "dd-mm-yyyy hh:mm:ss");
  return text;
}

// Records everything a program can query: the result, each verdict, the keys, whether each pool
// name is present, and the results document.
void LogState(Scenario& s, const std::string& when) {
  s.Log("-- " + when);
  int result = 0;
  s.LogStatus("result", kv_simulation_get_result(s.simulation, &result));
  s.Log("result " + std::to_string(result));
  for (const RulePlan& plan : s.rules) {
    int pass = 0;
    double margin = 0;
    const kv_status status = kv_rule_result(plan.rule, &pass, &margin);
    s.Log("verdict " + std::to_string(status) + " " + std::to_string(pass) + " " + Number(margin));
  }
  kv_inputs* inputs = nullptr;
  kv_outputs* outputs = nullptr;
  kv_simulation_inputs(s.simulation, &inputs);
  kv_simulation_outputs(s.simulation, &outputs);
  size_t count = 0;
  kv_inputs_count(inputs, &count);
  s.Log("inputs " + std::to_string(count));
  // Runs to count inclusive, so the last call asks for an index past the end and its error text is
  // logged too.
  for (size_t i = 0; i <= count; ++i) {
    const char* key = nullptr;
    const kv_status status = kv_inputs_key_at(inputs, i, &key);
    s.Log(status == KV_OK ? std::string(key) : std::string(kv_last_error_message()));
  }
  kv_outputs_count(outputs, &count);
  s.Log("outputs " + std::to_string(count));
  for (size_t i = 0; i <= count; ++i) {
    const char* key = nullptr;
    const kv_status status = kv_outputs_key_at(outputs, i, &key);
    s.Log(status == KV_OK ? std::string(key) : std::string(kv_last_error_message()));
  }
  for (const std::string& name : NamePool()) {
    int in = 0;
    int out = 0;
    // Statuses are ignored here; each name's result is logged as two digits, inputs first, then
    // outputs.
    kv_inputs_contains(inputs, name.c_str(), &in);
    kv_outputs_contains(outputs, name.c_str(), &out);
    s.Log("contains " + name + " " + std::to_string(in) + std::to_string(out));
  }
  const char* text = nullptr;
  const kv_status status = kv_simulation_results_json(s.simulation, &text);
  if (status == KV_OK) {
    s.Log(WithoutExecutionTime(text));
  } else {
    s.LogStatus("results", status);
  }
}

// Made once per process with fixed content. Its path differs from process to process, but the path
// is never logged.
std::string FingerprintFile() {
  static const std::string path = [] {
    char name[] = "/tmp/kestrava-differential-XXXXXX";
    const int fd = mkstemp(name);
    const char content[] = "a fixed program";
    if (fd >= 0) {
      // sizeof content includes the terminating zero byte.
      EXPECT_EQ(write(fd, content, sizeof content), static_cast<ssize_t>(sizeof content));
      close(fd);
    }
    return std::string(name);
  }();
  return path;
}

// Runs one seed's whole scenario. Every choice below is drawn from the same generator in a fixed
// order.
std::string Transcript(std::uint64_t seed) {
  Scenario s(seed);
  Rng& rng = s.rng;
  // The step is 1 to 120 ms. The total is up to 39 whole steps plus a remainder, so it need not be
  // a multiple of the step: step 50 with draws 3 and 20 gives 170 ms.
  const std::uint64_t step = 1 + rng.Below(120);
  const std::uint64_t total = rng.Below(40) * step + rng.Below(step);
  EXPECT_EQ(kv_simulation_create("differential", total, step, &s.simulation), KV_OK);
  kv_simulation_set_run_offline(s.simulation, 1);
  kv_simulation_set_fingerprint_file(s.simulation, FingerprintFile().c_str());
  kv_simulation_set_init_callback(s.simulation, Init, &s);
  kv_simulation_set_step_callback(s.simulation, Step, &s);
  kv_simulation_set_finalize_callback(s.simulation, Finalize, &s);

  // Creates 0 to 8 outputs. Names may repeat, so two plans can write the same output.
  const std::uint64_t output_count = rng.Below(9);
  for (std::uint64_t i = 0; i < output_count; ++i) {
    OutputPlan plan;
    plan.name = rng.Pick(NamePool());
    plan.shape = static_cast<Shape>(rng.Below(6));
    plan.a = static_cast<double>(rng.Below(5)) / 2;
    plan.b = std::round(WildValue(rng) * 8) / 8;
    s.outputs.push_back(plan);
  }
  // Each step reads 0 to 4 names; 0 to 2 step documents are built.
  for (std::uint64_t i = rng.Below(5); i > 0; --i) s.read_names.push_back(rng.Pick(NamePool()));
  for (std::uint64_t i = rng.Below(3); i > 0; --i) s.step_documents.push_back(StepDocument(rng));
  s.model_writes_step_result = rng.Chance(15);
  // About 1 run in 10 fails at a step from 0 to 19, which may lie past the run's last step.
  s.fail_at_step = rng.Chance(10) ? static_cast<int>(rng.Below(20)) : -1;
  // In about 1 seed in 5, a parameter named like rule r1's verify output is set before any rule
  // exists.
  if (rng.Chance(20)) kv_param_set_double(s.simulation, "Kestrava.Verify.r1", 4);
  DeclareRules(s);

  // Drawn once per seed and also used by the later loads of this seed.
  const bool allow_non_numbers = rng.Chance(15);
  if (rng.Chance(70)) {
    const std::string document = "{\"parameters\":{\"gain\":2,\"name\":\"n\"},\"inputs\":" +
                                 SeriesList(rng, allow_non_numbers) + "}";
    s.LogStatus("apply", kv_simulation_apply_inputs_json(s.simulation, document.c_str()));
  }
  LogState(s, "before");

  // Performs 1 to 3 runs on the same simulation. Later runs may clear, reload, retime and add
  // rules, and they record over whatever earlier runs left behind.
  const std::uint64_t runs = 1 + rng.Below(3);
  for (std::uint64_t run = 0; run < runs; ++run) {
    if (run != 0) {
      kv_outputs* outputs = nullptr;
      kv_inputs* inputs = nullptr;
      kv_simulation_outputs(s.simulation, &outputs);
      kv_simulation_inputs(s.simulation, &inputs);
      if (rng.Chance(30)) s.LogStatus("outputs clear", kv_outputs_clear(outputs));
      if (rng.Chance(20)) s.LogStatus("inputs clear", kv_inputs_clear(inputs));
      if (rng.Chance(30)) {
        s.LogStatus("load",
                    kv_inputs_load_json(inputs, SeriesList(rng, allow_non_numbers).c_str()));
      }
      if (rng.Chance(40)) {
        const std::uint64_t new_step = 1 + rng.Below(90);
        // The new total is a whole number of new steps, from 0 to 29.
        kv_simulation_set_timing(s.simulation, rng.Below(30) * new_step, new_step);
      }
      if (rng.Chance(20)) DeclareRules(s);
      // Drawn again for each later run; the first run's choice was made above.
      s.fail_at_step = rng.Chance(10) ? static_cast<int>(rng.Below(20)) : -1;
    }
    s.LogStatus("run", kv_simulation_run(s.simulation));
    LogState(s, "after run " + std::to_string(run));
  }
  kv_simulation_destroy(s.simulation);
  return s.log;
}

// 64-bit FNV-1a with the standard offset basis and prime, applied one byte at a time, so the hash
// is the same on every platform.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// A seed and the hash its transcript must produce.
struct Golden {
  std::uint64_t seed;
  std::uint64_t hash;
};

// Transcript hashes of the seeds, taken from the kit before its storage was
// reworked. Re-pinned twice since. First: the offline ending builds the
// results document like every ending, so a run whose document cannot be built
// (a non-number sample) now ends with the JSON type error (status 3) after its
// reports instead of the offline error (status 6). Then: a label loaded with
// an empty "x" has no series until a read records one, so until then it is
// not counted, found or written, and a later element of that label loads.
// Nothing else changed.
const Golden kGolden[] = {
    {1, 0x65943e8336945fa3ull},   {2, 0x3b2ef9245201ed84ull},   {3, 0x5b20b5b857496e3bull},
    {4, 0x28025d5b3e543f35ull},   {5, 0x3c674b8f1fdd04ceull},   {6, 0x004ee856b63a25b0ull},
    {7, 0x48a88846cfa42d1dull},   {8, 0xd07c0883a3cba152ull},   {9, 0xe2440ba04c3f4fccull},
    {10, 0xf3886a9ea717ec0eull},  {11, 0xde51e7966079e9fbull},  {12, 0x5ce82e53bd5255d7ull},
    {13, 0x37c20f0dc39ce759ull},  {14, 0xc154efa056bc454eull},  {15, 0x95597d3b0e09bf14ull},
    {16, 0x0eb6fdf57c96d9d8ull},  {17, 0x132b75b870cee5c3ull},  {18, 0x8d3b2e30816d7230ull},
    {19, 0x20ce9e7eafa7ba34ull},  {20, 0xf45a4e50858f7595ull},  {21, 0x3eda380c943cd93aull},
    {22, 0xcc2c37636d410e18ull},  {23, 0x552fbabe327511abull},  {24, 0x8909619965da2749ull},
    {25, 0xf9f3f143c57d8200ull},  {26, 0xa9f8cd94fc05d74dull},  {27, 0x7509cd9fdc9c241bull},
    {28, 0xd8bd259aa05170aeull},  {29, 0xaf3882d974b374e3ull},  {30, 0xe15040cd3f0eb5a2ull},
    {31, 0x34f457ad9c42d89bull},  {32, 0x5b642964129c4f56ull},  {33, 0x23c492a7565f810eull},
    {34, 0xb0cc263795f41aceull},  {35, 0x08de76582bacb0a8ull},  {36, 0xe4105e115ac9ca4full},
    {37, 0x6e74b71ae01812b7ull},  {38, 0x68b937e1e4913134ull},  {39, 0xe895983f930b86e4ull},
    {40, 0xf91d6bcb0425eca0ull},  {41, 0x0a92ad7595320585ull},  {42, 0x614885d5c95921e7ull},
    {43, 0x9fef5550977524b5ull},  {44, 0x069c3d98778e6959ull},  {45, 0xb4f899342a4490a5ull},
    {46, 0x8f144f604228818bull},  {47, 0x188bf0e12e4dc1e1ull},  {48, 0x6270b4a037389e37ull},
    {49, 0xd19a7b66daafdceeull},  {50, 0x1d2aa7974ac4aebaull},  {51, 0x0579e325c138194full},
    {52, 0xf8e32190c8caa6adull},  {53, 0x92bdfba3c710b9a2ull},  {54, 0xadcce91e67081527ull},
    {55, 0x15ab99744edded0full},  {56, 0xeeb4c681bfc6bf9eull},  {57, 0xae79a661f37cae28ull},
    {58, 0x50f3ba723e9c7f66ull},  {59, 0x235b32fcbabb2db5ull},  {60, 0x8c2bff95635db5a6ull},
    {61, 0x55c3d4c3044c9e1full},  {62, 0xe9e5d2648eda35f6ull},  {63, 0x09813d43c09f14f3ull},
    {64, 0x5a7516063c9579d9ull},  {65, 0xa70d465b0489c7fbull},  {66, 0x886a7ca1c3f24983ull},
    {67, 0xe9581652d13c6306ull},  {68, 0x724332d734e783c3ull},  {69, 0x26aa7bc0275e8d4dull},
    {70, 0x84510ccd4d1b5af4ull},  {71, 0xd366779241f685f1ull},  {72, 0x44361944cb81fda6ull},
    {73, 0x77b4f32342a73250ull},  {74, 0xb1161089c68d4c38ull},  {75, 0x33746b0f187ea6d6ull},
    {76, 0x224a8877ae310dddull},  {77, 0xdc637e515ee4c380ull},  {78, 0xe1ba2519af0b031full},
    {79, 0xc3772c1e8796d1cdull},  {80, 0x3dd36383e37dccf0ull},  {81, 0x9475ec34f51fc9b3ull},
    {82, 0x8da7f71d2cfb8edaull},  {83, 0x0ac8ee5bc1d0e183ull},  {84, 0x2d320577cc7a3dd3ull},
    {85, 0xcfab62e3a19c75d7ull},  {86, 0x43e8e78deb530960ull},  {87, 0x10902fea5995ff28ull},
    {88, 0xc590d1f92542a92bull},  {89, 0x0ae59e6a4c141eefull},  {90, 0xa6295b13a7ae8c8bull},
    {91, 0xa6fa7b669db4fc26ull},  {92, 0x1a000da04a9737a7ull},  {93, 0x2be9a9b6b78cde3bull},
    {94, 0x105b0e6aa12747c2ull},  {95, 0xb4d3f7b6385ae67full},  {96, 0xfb4524eaea946ed7ull},
    {97, 0xc2b5e92e5642975cull},  {98, 0xdabf02943f802705ull},  {99, 0x901d1cf4e8eea1c1ull},
    {100, 0xd13d31862a9e433dull}, {101, 0xe9932cdb7935ac65ull}, {102, 0x48d2f670536836b0ull},
    {103, 0x7f289497f1e63094ull}, {104, 0xe9e4bd57e8d2b833ull}, {105, 0xb3e5b8438581845aull},
    {106, 0xbe019a17c5328cb2ull}, {107, 0x37b495d3771f972aull}, {108, 0x89dd0a8c864436eaull},
    {109, 0xb95d589e4305e26full}, {110, 0x6553e33ea0969082ull}, {111, 0x993d3c876bb6bddaull},
    {112, 0x2b2e789d66e99b75ull}, {113, 0x4d2183038831fd76ull}, {114, 0x219d0d2633f6dc54ull},
    {115, 0x212b4b771ab36439ull}, {116, 0x0c3e773d81839fcdull}, {117, 0x030b5dbf54cb6e75ull},
    {118, 0x914fc955a541d79bull}, {119, 0x9dac287f5a42efe6ull}, {120, 0xde761781da8d66a4ull},
};

// Print mode writes the table for seeds 1 to 120 in the layout of kGolden and checks nothing.
TEST(DifferentialRunTest, TranscriptsMatchTheirPinnedHashes) {
  if (std::getenv("KESTRAVA_DIFFERENTIAL_PRINT") != nullptr) {
    for (std::uint64_t seed = 1; seed <= 120; ++seed) {
      std::printf("    {%" PRIu64 ", 0x%016" PRIx64 "ull},\n", seed, Fnv1a(Transcript(seed)));
    }
    return;
  }
  ASSERT_GT(sizeof kGolden / sizeof kGolden[0], 0u);
  // When set, this names a directory that must already exist. A dump file that cannot be opened is
  // skipped without failing the test.
  const char* dump = std::getenv("KESTRAVA_DIFFERENTIAL_DUMP");
  for (const Golden& golden : kGolden) {
    const std::string transcript = Transcript(golden.seed);
    if (dump != nullptr) {
      const std::string path = std::string(dump) + "/" + std::to_string(golden.seed) + ".txt";
      if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(transcript.data(), 1, transcript.size(), file);
        std::fclose(file);
      }
    }
    // On a mismatch, the seed and the whole transcript are printed.
    EXPECT_EQ(Fnv1a(transcript), golden.hash) << "seed " << golden.seed << ":\n" << transcript;
  }
}

// The same seed gives the same transcript, so the pinned hashes test the
// kit and not the generator.
TEST(DifferentialRunTest, TranscriptsAreReproducible) { EXPECT_EQ(Transcript(7), Transcript(7)); }

}  // namespace
