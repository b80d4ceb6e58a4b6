// Meta family: versions and the last error.
#include "kestrava.h"
#include "kestrava_version.h"
#include "runtime/capi/c_frame.h"

using namespace KestravaBase::CApi;

extern "C" {

KV_API int kv_api_version(void) { return 1; }

KV_API const char* kv_version(void) { return KESTRAVA_VERSION_TEXT; }

KV_API const char* kv_last_error_message(void) { return LastError().c_str(); }

}  // extern "C"
