/* Parameters family: argument checks, conversions, fallbacks and setters. */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "support/c_check.h"

/* A simulation holding one parameter of each kind and edge the getters read:
 * eleven in all. */
static kv_simulation* simulation_with_params(void) {
  /* The names sort in byte order as big, frac, half, int, list, nan, neg, nothing, text, yes,
     zero, which are indices 0 to 10. set_bool stores 5 as true, and "big" is UINT64_MAX, above the
     int64 range. */
  kv_simulation* sim = NULL;
  CHECK_STATUS(kv_simulation_create("params", 1000, 100, &sim), KV_OK);
  CHECK_STATUS(kv_param_set_int64(sim, "int", 3), KV_OK);
  CHECK_STATUS(kv_param_set_double(sim, "neg", -2.9), KV_OK);
  CHECK_STATUS(kv_param_set_double(sim, "frac", 2.9), KV_OK);
  CHECK_STATUS(kv_param_set_double(sim, "zero", 0.0), KV_OK);
  CHECK_STATUS(kv_param_set_double(sim, "half", 0.5), KV_OK);
  CHECK_STATUS(kv_param_set_double(sim, "nan", NAN), KV_OK);
  CHECK_STATUS(kv_param_set_bool(sim, "yes", 5), KV_OK);
  CHECK_STATUS(kv_param_set_string(sim, "text", "3"), KV_OK);
  CHECK_STATUS(kv_param_set_json(sim, "list", "[1,2]"), KV_OK);
  CHECK_STATUS(kv_param_set_json(sim, "big", "18446744073709551615"), KV_OK);
  CHECK_STATUS(kv_param_set_json(sim, "nothing", "null"), KV_OK);
  return sim;
}

/* A new simulation has no parameters; contains does not look at the name. */
static void new_simulation_has_no_params(void) {
  kv_simulation* sim = NULL;
  size_t count = 99;
  int flag = 7;
  int kind = -1;
  double number = 0;
  const char* text = NULL;
  CHECK_STATUS(kv_simulation_create("params", 1000, 100, &sim), KV_OK);
  /* count checks out before the simulation. */
  CHECK_FAILS(kv_param_count(NULL, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_param_count(NULL, &count), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_STATUS(kv_param_count(sim, &count), KV_OK);
  CHECK(count == 0);
  CHECK_FAILS(kv_param_contains(NULL, NULL, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_param_contains(NULL, NULL, &flag), KV_ERR_ARGUMENT, "simulation is NULL");
  /* With no parameters stored, a NULL name is accepted and the answer is 0. */
  CHECK_STATUS(kv_param_contains(sim, NULL, &flag), KV_OK);
  CHECK(flag == 0);
  CHECK_FAILS(kv_param_key_at(NULL, 0, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_param_key_at(NULL, 0, &text), KV_ERR_ARGUMENT, "simulation is NULL");
  /* Index 0 is already out of range on a simulation with no parameters. */
  CHECK_FAILS(kv_param_key_at(sim, 0, &text), KV_ERR_NOT_FOUND, "index 0 out of range");
  /* type checks out, then the simulation, then the name, then whether the parameter exists. */
  CHECK_FAILS(kv_param_type(sim, "k", NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_param_type(NULL, NULL, &kind), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_param_type(sim, NULL, &kind), KV_ERR_ARGUMENT, "name is NULL");
  CHECK_FAILS(kv_param_type(sim, "k", &kind), KV_ERR_NOT_FOUND, "no parameter 'k'");
  CHECK_FAILS(kv_param_get_double(sim, "gain", &number), KV_ERR_NOT_FOUND, "no parameter 'gain'");
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* Setters: simulation, then name (value and json first where they exist). */
static void setter_argument_checks(void) {
  kv_simulation* sim = NULL;
  CHECK_STATUS(kv_simulation_create("params", 1000, 100, &sim), KV_OK);
  /* set_double checks the simulation, then the name; the int64 and bool setters follow the same
     order. */
  CHECK_FAILS(kv_param_set_double(NULL, NULL, 1), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_param_set_double(sim, NULL, 1), KV_ERR_ARGUMENT, "name is NULL");
  CHECK_FAILS(kv_param_set_int64(sim, NULL, 1), KV_ERR_ARGUMENT, "name is NULL");
  CHECK_FAILS(kv_param_set_bool(NULL, "b", 1), KV_ERR_ARGUMENT, "simulation is NULL");
  /* set_string checks value before anything else, so a NULL value is reported even when the
     simulation and name are NULL too. */
  CHECK_FAILS(kv_param_set_string(NULL, NULL, NULL), KV_ERR_ARGUMENT, "value is NULL");
  CHECK_FAILS(kv_param_set_string(NULL, NULL, "v"), KV_ERR_ARGUMENT, "simulation is NULL");
  /* set_json checks json first: NULL json comes first, then text that does not parse gives
     KV_ERR_PARSE. Only valid JSON such as "1" reaches the simulation check. */
  CHECK_FAILS(kv_param_set_json(NULL, NULL, NULL), KV_ERR_ARGUMENT, "json is NULL");
  CHECK_STATUS(kv_param_set_json(NULL, NULL, "{"), KV_ERR_PARSE);
  /* Compares the first 32 characters of the parser's message, which is its bracketed tag. */
  CHECK(strncmp(kv_last_error_message(), "[json.exception.parse_error.101]", 32) == 0);
  CHECK_FAILS(kv_param_set_json(NULL, NULL, "1"), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* Once there are parameters, contains tests the name. */
static void contains_and_count(void) {
  kv_simulation* sim = simulation_with_params();
  size_t count = 99;
  int flag = 7;
  /* Now that eleven parameters are stored, a NULL name is an argument error. */
  CHECK_FAILS(kv_param_contains(sim, NULL, &flag), KV_ERR_ARGUMENT, "name is NULL");
  CHECK_STATUS(kv_param_contains(sim, "int", &flag), KV_OK);
  CHECK(flag == 1);
  CHECK_STATUS(kv_param_count(sim, &count), KV_OK);
  /* The count equals the eleven setter calls in simulation_with_params, since every name is
     distinct. */
  CHECK(count == 11);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

static void keys_in_byte_order(void) {
  kv_simulation* sim = simulation_with_params();
  const char* text = NULL;
  /* In byte order "big" comes first and "yes" and "zero" come last, at 9 and 10. Index 11 is one
     past the end. */
  CHECK_STATUS(kv_param_key_at(sim, 0, &text), KV_OK);
  CHECK_STR(text, "big");
  CHECK_STATUS(kv_param_key_at(sim, 9, &text), KV_OK);
  CHECK_STR(text, "yes");
  CHECK_STATUS(kv_param_key_at(sim, 10, &text), KV_OK);
  CHECK_STR(text, "zero");
  CHECK_FAILS(kv_param_key_at(sim, 11, &text), KV_ERR_NOT_FOUND, "index 11 out of range");
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

static void types(void) {
  kv_simulation* sim = simulation_with_params();
  int kind = -1;
  CHECK_STATUS(kv_param_type(sim, "nothing", &kind), KV_OK);
  CHECK(kind == KV_PARAM_NULL);
  CHECK_STATUS(kv_param_type(sim, "yes", &kind), KV_OK);
  CHECK(kind == KV_PARAM_BOOL);
  /* The unsigned UINT64_MAX is reported as KV_PARAM_INT, with no separate kind for unsigned
     values. */
  CHECK_STATUS(kv_param_type(sim, "big", &kind), KV_OK);
  CHECK(kind == KV_PARAM_INT);
  CHECK_STATUS(kv_param_type(sim, "half", &kind), KV_OK);
  CHECK(kind == KV_PARAM_DOUBLE);
  CHECK_STATUS(kv_param_type(sim, "text", &kind), KV_OK);
  CHECK(kind == KV_PARAM_STRING);
  /* A JSON array has no kind of its own and reads as KV_PARAM_OTHER. */
  CHECK_STATUS(kv_param_type(sim, "list", &kind), KV_OK);
  CHECK(kind == KV_PARAM_OTHER);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* Typed getters: out first, then the parameter. */
static void typed_getters(void) {
  kv_simulation* sim = simulation_with_params();
  int flag = 7;
  int64_t whole = 0;
  double number = 0;
  const char* text = NULL;
  CHECK_FAILS(kv_param_get_double(NULL, NULL, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_param_get_double(NULL, NULL, &number), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_param_get_double(sim, NULL, &number), KV_ERR_ARGUMENT, "name is NULL");
  /* Numbers convert across kinds: the int 3 reads as 3.0, and the bool stored from 5 reads as 1.0. */
  CHECK_STATUS(kv_param_get_double(sim, "int", &number), KV_OK);
  CHECK(number == 3.0);
  CHECK_STATUS(kv_param_get_double(sim, "yes", &number), KV_OK);
  CHECK(number == 1.0);
  /* 42 marks the out value so that the failing call below can be seen to leave it untouched. */
  number = 42;
  CHECK_FAILS(kv_param_get_double(sim, "text", &number), KV_ERR_TYPE,
              "parameter 'text' is not a number");
  CHECK(number == 42); /* left as it was */
  /* A JSON null is not a number either. */
  CHECK_FAILS(kv_param_get_double(sim, "nothing", &number), KV_ERR_TYPE,
              "parameter 'nothing' is not a number");
  /* Doubles convert to int64 by truncating toward zero: 2.9 gives 2 and -2.9 gives -2. */
  CHECK_STATUS(kv_param_get_int64(sim, "frac", &whole), KV_OK);
  CHECK(whole == 2);
  CHECK_STATUS(kv_param_get_int64(sim, "neg", &whole), KV_OK);
  CHECK(whole == -2);
  CHECK_STATUS(kv_param_get_int64(sim, "big", &whole), KV_OK);
  CHECK(whole == INT64_MAX); /* unsigned values above the range saturate, like doubles */
  CHECK_STATUS(kv_param_get_int64(sim, "yes", &whole), KV_OK);
  CHECK(whole == 1);
  CHECK_FAILS(kv_param_get_int64(sim, "list", &whole), KV_ERR_TYPE,
              "parameter 'list' is not a number");
  /* Numbers read as bools by being nonzero: 0.0 gives 0, while 0.5, NaN and 3 all give 1. A string
     is a type error. */
  CHECK_STATUS(kv_param_get_bool(sim, "zero", &flag), KV_OK);
  CHECK(flag == 0);
  CHECK_STATUS(kv_param_get_bool(sim, "half", &flag), KV_OK);
  CHECK(flag == 1);
  CHECK_STATUS(kv_param_get_bool(sim, "nan", &flag), KV_OK);
  CHECK(flag == 1);
  CHECK_STATUS(kv_param_get_bool(sim, "int", &flag), KV_OK);
  CHECK(flag == 1);
  CHECK_FAILS(kv_param_get_bool(sim, "text", &flag), KV_ERR_TYPE, "parameter 'text' is not a bool");
  /* get_string checks out even when the parameter exists and holds a string. */
  CHECK_FAILS(kv_param_get_string(sim, "text", NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_STATUS(kv_param_get_string(sim, "text", &text), KV_OK);
  CHECK_STR(text, "3");
  CHECK_FAILS(kv_param_get_string(sim, "int", &text), KV_ERR_TYPE,
              "parameter 'int' is not a string");
  CHECK_FAILS(kv_param_get_string(sim, "missing", &text), KV_ERR_NOT_FOUND,
              "no parameter 'missing'");
  /* get_json serializes any kind: the array comes back compact, and a string comes back quoted. */
  CHECK_STATUS(kv_param_get_json(sim, "list", &text), KV_OK);
  CHECK_STR(text, "[1,2]");
  CHECK_STATUS(kv_param_get_json(sim, "text", &text), KV_OK);
  CHECK_STR(text, "\"3\"");
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* Getters with a fallback: out, simulation, name. */
static void fallback_getters(void) {
  kv_simulation* sim = simulation_with_params();
  size_t count = 99;
  int flag = 7;
  int kind = -1;
  int64_t whole = 0;
  double number = 0;
  const char* text = NULL;
  /* The fallback getters check out, then the simulation, then the name. */
  CHECK_FAILS(kv_param_get_or_double(NULL, NULL, 1, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_param_get_or_double(NULL, NULL, 1, &number), KV_ERR_ARGUMENT,
              "simulation is NULL");
  CHECK_FAILS(kv_param_get_or_double(sim, NULL, 1, &number), KV_ERR_ARGUMENT, "name is NULL");
  /* A missing name gets the fallback stored under it with the fallback's kind. So type reads
     DOUBLE, and count goes from 11 to 12. */
  CHECK_STATUS(kv_param_get_or_double(sim, "fallback", 1.5, &number), KV_OK);
  CHECK(number == 1.5);
  CHECK_STATUS(kv_param_type(sim, "fallback", &kind), KV_OK);
  CHECK(kind == KV_PARAM_DOUBLE);
  CHECK_STATUS(kv_param_count(sim, &count), KV_OK);
  CHECK(count == 12);
  CHECK_STATUS(kv_param_get_or_double(sim, "fallback", 9.0, &number), KV_OK);
  CHECK(number == 1.5); /* the stored value now answers */
  /* A parameter that exists but has the wrong kind is a type error, and the fallback is not
     written over it. */
  CHECK_FAILS(kv_param_get_or_double(sim, "text", 1.0, &number), KV_ERR_TYPE,
              "parameter 'text' is not a number");
  CHECK_STATUS(kv_param_get_string(sim, "text", &text), KV_OK);
  CHECK_STR(text, "3"); /* nothing stored */
  /* The int64 and bool variants also store their fallback. The bool fallback 3 is stored as true
     and reads back as 1. */
  CHECK_STATUS(kv_param_get_or_int64(sim, "count", -4, &whole), KV_OK);
  CHECK(whole == -4);
  CHECK_STATUS(kv_param_type(sim, "count", &kind), KV_OK);
  CHECK(kind == KV_PARAM_INT);
  CHECK_STATUS(kv_param_get_or_bool(sim, "enabled", 3, &flag), KV_OK);
  CHECK(flag == 1);
  CHECK_STATUS(kv_param_type(sim, "enabled", &kind), KV_OK);
  CHECK(kind == KV_PARAM_BOOL);
  CHECK_FAILS(kv_param_get_or_bool(sim, "list", 0, &flag), KV_ERR_TYPE,
              "parameter 'list' is not a bool");
  /* get_or_json checks out, then whether fallback_json is NULL, then whether it parses, and only
     after that the simulation and name. */
  CHECK_FAILS(kv_param_get_or_json(sim, "j", NULL, NULL), KV_ERR_ARGUMENT, "out is NULL");
  CHECK_FAILS(kv_param_get_or_json(NULL, NULL, NULL, &text), KV_ERR_ARGUMENT,
              "fallback_json is NULL");
  CHECK_STATUS(kv_param_get_or_json(NULL, NULL, "{", &text), KV_ERR_PARSE);
  CHECK_FAILS(kv_param_get_or_json(NULL, NULL, "{}", &text), KV_ERR_ARGUMENT, "simulation is NULL");
  CHECK_FAILS(kv_param_get_or_json(sim, NULL, "{}", &text), KV_ERR_ARGUMENT, "name is NULL");
  /* The stored JSON is re-serialized: object keys come back sorted, whitespace is dropped, and the
     non-ASCII bytes pass through unchanged. */
  CHECK_STATUS(kv_param_get_or_json(sim, "j", "{\"b\": 1, \"a\": \"\xc3\xa9\"}", &text), KV_OK);
  CHECK_STR(text, "{\"a\":\"\xc3\xa9\",\"b\":1}");
  /* An existing parameter wins over the fallback, so "int" yields "3" and not "null". */
  CHECK_STATUS(kv_param_get_or_json(sim, "int", "null", &text), KV_OK);
  CHECK_STR(text, "3");
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* A setter replaces whatever type was there. */
static void setter_replaces_type(void) {
  kv_simulation* sim = simulation_with_params();
  int kind = -1;
  /* The setter stores a string under a name that held an int, and type then reports the new kind. */
  CHECK_STATUS(kv_param_set_string(sim, "int", "now text"), KV_OK);
  CHECK_STATUS(kv_param_type(sim, "int", &kind), KV_OK);
  CHECK(kind == KV_PARAM_STRING);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* Text that is not UTF-8 cannot be written as JSON: a type error. */
static void non_utf8_text_has_no_json(void) {
  kv_simulation* sim = simulation_with_params();
  const char* text = NULL;
  CHECK_STATUS(kv_param_set_string(sim, "raw", "\xff"), KV_OK);
  /* Storing the raw byte succeeds; only JSON serialization fails. The check compares the
     31-character tag of the serializer's type-error message. */
  CHECK_STATUS(kv_param_get_json(sim, "raw", &text), KV_ERR_TYPE);
  CHECK(strncmp(kv_last_error_message(), "[json.exception.type_error.316]", 31) == 0);
  /* get_string returns the bytes exactly as stored. */
  CHECK_STATUS(kv_param_get_string(sim, "raw", &text), KV_OK);
  CHECK_STR(text, "\xff");
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

/* Unsigned values at and just past the top of the int64 range. */
static void int64_range_edges(void) {
  /* Each row pairs a JSON number with the int64 it must read as. Values above INT64_MAX saturate
     to INT64_MAX, while INT64_MIN reads back exactly. */
  static const struct {
    const char* json;
    int64_t expected;
  } kUnsigned[] = {
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"18446744073709551615", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  kv_simulation* sim = NULL;
  int64_t whole = 0;
  size_t i;
  CHECK_STATUS(kv_simulation_create("unsigned", 1000, 100, &sim), KV_OK);
  for (i = 0; i < sizeof kUnsigned / sizeof kUnsigned[0]; ++i) {
    /* Each pass overwrites "n", replacing the previous row's value. */
    CHECK_STATUS(kv_param_set_json(sim, "n", kUnsigned[i].json), KV_OK);
    CHECK_STATUS(kv_param_get_int64(sim, "n", &whole), KV_OK);
    CHECK(whole == kUnsigned[i].expected);
    /* The fallback 0 is never used here because "n" exists, so both getters must agree on the same
       converted value. */
    CHECK_STATUS(kv_param_get_or_int64(sim, "n", 0, &whole), KV_OK);
    CHECK(whole == kUnsigned[i].expected);
  }
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
}

int main(void) {
  RUN_CASE(new_simulation_has_no_params);
  RUN_CASE(setter_argument_checks);
  RUN_CASE(contains_and_count);
  RUN_CASE(keys_in_byte_order);
  RUN_CASE(types);
  RUN_CASE(typed_getters);
  RUN_CASE(fallback_getters);
  RUN_CASE(setter_replaces_type);
  RUN_CASE(non_utf8_text_has_no_json);
  RUN_CASE(int64_range_edges);
  return check_report();
}
