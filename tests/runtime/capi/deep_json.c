/* JSON text nested too deeply to handle safely: every function that parses a
 * caller's JSON text refuses it before parsing, with the parse status; text at
 * the limit still parses. */
#include <stdlib.h>
#include <string.h>

#include "support/c_check.h"

static const char kTooDeep[] = "JSON text nested deeper than 512 levels";

/* `levels` opening brackets of `open`, `inner`, then the closing ones. */
static char* nested(size_t levels, char open, const char* inner) {
  const char close = open == '[' ? ']' : '}';
  const size_t inner_size = strlen(inner);
  char* text = malloc(2 * levels + inner_size + 1);
  size_t i;
  if (text == NULL) abort();
  for (i = 0; i < levels; ++i) text[i] = open;
  memcpy(text + levels, inner, inner_size);
  for (i = 0; i < levels; ++i) text[levels + inner_size + i] = close;
  text[2 * levels + inner_size] = '\0';
  return text;
}

int main(void) {
  kv_simulation* sim = NULL;
  kv_inputs* inputs = NULL;
  const char* text = NULL;
  size_t count = 99;
  int flag = 7;
  /* Deep enough to overflow the stack when a parsed value is copied. */
  char* deep_array = nested(100000, '[', "1");
  char* deep_object;
  char* at_limit = nested(512, '[', "");
  char* past_limit = nested(513, '[', "");
  /* An inputs document whose parameter nests deeply. */
  char* deep_document;
  {
    char* value = nested(100000, '[', "");
    const char prefix[] = "{\"parameters\": {\"p\": ";
    deep_document = malloc(strlen(prefix) + strlen(value) + 3);
    if (deep_document == NULL) abort();
    strcpy(deep_document, prefix);
    strcat(deep_document, value);
    strcat(deep_document, "}}");
    free(value);
  }
  /* Objects count like arrays: 513 levels of {"a": ...}. */
  {
    size_t i, at = 0;
    deep_object = malloc(513 * 6 + 513 + 2);
    if (deep_object == NULL) abort();
    for (i = 0; i < 513; ++i) {
      memcpy(deep_object + at, "{\"a\": ", 6);
      at += 6;
    }
    deep_object[at++] = '1';
    for (i = 0; i < 513; ++i) deep_object[at++] = '}';
    deep_object[at] = '\0';
  }

  CHECK_STATUS(kv_simulation_create("deep", 1000, 100, &sim), KV_OK);
  CHECK_STATUS(kv_inputs_create(&inputs), KV_OK);

  /* Refused before parsing, so before the simulation is looked at. */
  CHECK_FAILS(kv_simulation_apply_inputs_json(NULL, deep_document), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_simulation_apply_inputs_json(sim, deep_document), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_simulation_apply_inputs_json(sim, deep_array), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_param_set_json(NULL, "p", deep_array), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_param_set_json(sim, "p", deep_array), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_param_set_json(sim, "p", past_limit), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_param_set_json(sim, "p", deep_object), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_param_get_or_json(NULL, "p", deep_array, &text), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_param_get_or_json(sim, "p", deep_array, &text), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_inputs_load_json(NULL, deep_array), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_inputs_load_json(inputs, deep_array), KV_ERR_PARSE, kTooDeep);
  CHECK_FAILS(kv_inputs_load_json(inputs, past_limit), KV_ERR_PARSE, kTooDeep);

  /* Nothing was stored or loaded. */
  CHECK_STATUS(kv_param_count(sim, &count), KV_OK);
  CHECK(count == 0);
  CHECK_STATUS(kv_inputs_count(inputs, &count), KV_OK);
  CHECK(count == 0);

  /* Brackets inside strings do not count. */
  CHECK_STATUS(kv_param_set_json(sim, "brackets", "\"[[[[[[[[[[[[[[[[[[[[\""), KV_OK);

  /* At the limit the text parses and the value is whole. */
  CHECK_STATUS(kv_param_set_json(sim, "p", at_limit), KV_OK);
  CHECK_STATUS(kv_param_get_json(sim, "p", &text), KV_OK);
  CHECK_STR(text, at_limit);
  CHECK_STATUS(kv_param_contains(sim, "p", &flag), KV_OK);
  CHECK(flag == 1);
  CHECK_STATUS(kv_param_get_or_json(sim, "q", at_limit, &text), KV_OK);
  CHECK_STR(text, at_limit);
  CHECK_STATUS(kv_inputs_load_json(inputs, at_limit), KV_OK);

  CHECK_STATUS(kv_inputs_destroy(inputs), KV_OK);
  CHECK_STATUS(kv_simulation_destroy(sim), KV_OK);
  free(deep_array);
  free(deep_object);
  free(at_limit);
  free(past_limit);
  free(deep_document);
  return check_report();
}
