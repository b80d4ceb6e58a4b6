/* Requirements through the C interface and the requirements file they are
 * merged into at the end of a run: content, merging, replacing, bad files,
 * unwritable paths, offline runs, and writers in several processes. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/c_capture.h"
#include "support/c_check.h"

/* Set once in main: dir is the temporary directory and path the requirements file that most tests
   read; a test that points KESTRAVA_REQUIREMENTS_FILE elsewhere sets it back to path before
   returning. */
static char dir[64];
static char path[128];

/* Returns the whole file as one NUL-terminated string that the caller frees, or NULL when the file
   cannot be opened. */
static char* read_file(const char* name) {
  FILE* file = fopen(name, "rb");
  long size;
  char* text;
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  size = ftell(file);
  fseek(file, 0, SEEK_SET);
  text = malloc((size_t)size + 1);
  /* The count that fread returns is used as the index of the terminator, so a short read still
     ends the string after the bytes actually read. */
  text[fread(text, 1, (size_t)size, file)] = '\0';
  fclose(file);
  return text;
}

/* Replaces the file's contents with text exactly, adding no trailing newline. */
static void write_file(const char* name, const char* text) {
  FILE* file = fopen(name, "wb");
  fputs(text, file);
  fclose(file);
}

/* Replaces every "time" value of the form dd-mm-yyyy hh:mm:ss with
 * "<time>"; a value of another form is left as it is, so the comparison
 * fails. */
static char* blank_times(char* text) {
  /* Each '0' in the pattern accepts any digit; every other character must match exactly, so a
     value that is not 19 characters of this form is left unchanged. */
  static const char shape[] = "00-00-0000 00:00:00";
  char* at = text;
  while ((at = strstr(at, "\"time\": \"")) != NULL) {
    /* 9 is the length of the "\"time\": \"" key prefix, so value points at the first character
       inside the quotes. */
    char* value = at + 9;
    size_t i;
    int ok = 1;
    for (i = 0; i < sizeof shape - 1; ++i) {
      const char c = value[i];
      if (shape[i] == '0' ? (c < '0' || c > '9') : c != shape[i]) ok = 0;
    }
    /* The closing quote must come right after the 19 pattern characters, so a longer value that
       merely starts with the pattern is not replaced. */
    if (ok && value[sizeof shape - 1] == '"') {
      /* Moves the rest of the text, including its terminator, from 19 characters after value to 6
         after it, so the text shrinks by 13 bytes and can be edited in place. */
      memmove(value + 6, value + sizeof shape - 1, strlen(value + sizeof shape - 1) + 1);
      memcpy(value, "<time>", 6);
    }
    /* Searching again from value rather than at skips the key just handled, so the same match is
       not found twice. */
    at = value;
  }
  return text;
}

/* Shared by the step and finalize callbacks through their user pointer; each test sets only the
   fields it needs and uses -1 for the descriptors it leaves unused. */
typedef struct {
  const char* in_step_id; /* declared at 500 and 1500 ms, or NULL */
  kv_rule* rule;          /* fails at 0 ms when set */
  int notify_fd;          /* finalize writes one byte here when >= 0 */
  int wait_fd;            /* finalize then waits for end of file here when >= 0 */
} req_model;

static int req_step(kv_simulation* sim, uint64_t t_ms, void* user) {
  req_model* m = user;
  /* With a 2000 ms run and 500 ms steps, the steps fall at 0, 500, 1000, 1500 and 2000, so
     declaring at 500 and 1500 gives from_s 0.5, to_s 1.5 and steps 2. */
  if (m->in_step_id != NULL && (t_ms == 500 || t_ms == 1500)) {
    if (kv_verify_requirement(sim, m->in_step_id) != KV_OK) return 1;
  }
  /* The condition passed is false only at 0 ms, so a set rule fails at the first step and the
     run's entry records passed false. */
  if (m->rule != NULL && kv_rule_update_always(m->rule, t_ms != 0, 0) != KV_OK) return 1;
  return 0;
}

static int req_finalize(kv_simulation* sim, uint64_t t_ms, void* user) {
  req_model* m = user;
  (void)sim;
  (void)t_ms;
  /* The notice is written before the wait, so the parent learns that the child reached finalize
     even when the child then blocks. */
  if (m->notify_fd >= 0 && write(m->notify_fd, "x", 1) != 1) return 1;
  if (m->wait_fd >= 0) {
    char byte;
    /* read returns 0 only when every write end of the pipe is closed, so the loop holds the child
       until all holders of the write end, the parent included, have closed it. */
    while (read(m->wait_fd, &byte, 1) > 0) {
    }
  }
  return 0;
}

static kv_simulation* make_sim(const char* name, req_model* m) {
  kv_simulation* sim = NULL;
  /* 2000 ms total with 500 ms steps; both callbacks receive the same model. */
  CHECK_STATUS(kv_simulation_create(name, 2000, 500, &sim), 0);
  CHECK_STATUS(kv_simulation_set_step_callback(sim, req_step, m), 0);
  CHECK_STATUS(kv_simulation_set_finalize_callback(sim, req_finalize, m), 0);
  return sim;
}

/* Runs the simulation, returns its status and what it printed. */
static int run(kv_simulation* sim, char** out, char** err) {
  c_capture o, e;
  int status;
  c_capture_begin(&o, 1);
  c_capture_begin(&e, 2);
  status = kv_simulation_run(sim);
  *err = c_capture_end(&e);
  *out = c_without_run_ending(c_capture_end(&o));
  return status;
}

static void whole_run_and_step_declarations(void) {
  req_model m = {"R2", NULL, -1, -1};
  kv_simulation* sim = make_sim("req-sim", &m);
  char *out, *err, *text;
  /* Removing the file first means the expected text holds only this simulation's entry. */
  unlink(path);
  /* Declared before the run, R1 covers the whole run: its bounds are null and its step count is 0. */
  CHECK_STATUS(kv_verify_requirement(sim, "R1"), 0);
  CHECK_STATUS(run(sim, &out, &err), 0);
  /* The ids are listed in sorted order, not in declaration order; ids_in_order_and_failed_runs
     declares b before a and expects "a, b". */
  CHECK_STR(out, "Kestrava.Requirements: R1, R2\n");
  CHECK_STR(err, "");
  free(out);
  free(err);
  text = read_file(path);
  CHECK_STR(blank_times(text),
            "{\n"
            "  \"req-sim\": {\n"
            "    \"passed\": true,\n"
            "    \"requirements\": {\n"
            "      \"R1\": {\n"
            "        \"from_s\": null,\n"
            "        \"steps\": 0,\n"
            "        \"to_s\": null,\n"
            "        \"whole_run\": true\n"
            "      },\n"
            "      \"R2\": {\n"
            "        \"from_s\": 0.5,\n"
            "        \"steps\": 2,\n"
            "        \"to_s\": 1.5,\n"
            "        \"whole_run\": false\n"
            "      }\n"
            "    },\n"
            "    \"time\": \"<time>\"\n"
            "  }\n"
            "}\n");
  free(text);

  /* The next run keeps only what was declared before the first run. */
  m.in_step_id = NULL;
  /* R2 is no longer declared during the steps, and the req-sim entry is replaced rather than
     merged, so R2 disappears from the file. */
  CHECK_STATUS(run(sim, &out, &err), 0);
  CHECK_STR(out, "Kestrava.Requirements: R1\n");
  free(out);
  free(err);
  text = read_file(path);
  CHECK(strstr(text, "\"R2\"") == NULL);
  CHECK(strstr(text, "\"R1\"") != NULL);
  free(text);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

static void ids_in_order_and_failed_runs(void) {
  req_model m = {NULL, NULL, -1, -1};
  kv_simulation* sim = make_sim("order", &m);
  char *out, *err, *text;
  CHECK_STATUS(kv_verify_requirement(sim, "b"), 0);
  CHECK_STATUS(kv_verify_requirement(sim, "a"), 0);
  /* The rule fails at 0 ms, yet the run still returns 0; only the entry's passed flag records the
     failure. */
  CHECK_STATUS(kv_rule_always(sim, "fails", 0, &m.rule), 0);
  CHECK_STATUS(run(sim, &out, &err), 0);
  CHECK(strstr(out, "Kestrava.Requirements: a, b\n") != NULL);
  free(out);
  free(err);
  text = read_file(path);
  /* Matching the exact indentation checks that passed is the first key of the "order" entry and
     that its value is false. */
  CHECK(strstr(text, "  \"order\": {\n    \"passed\": false,\n") != NULL);
  free(text);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

static void merge_and_replace(void) {
  req_model m = {NULL, NULL, -1, -1};
  kv_simulation* sim = make_sim("mine", &m);
  char *out, *err, *text;
  /* The existing file holds an unrelated simulation and an older "mine" entry that carries an
     extra key and an OLD requirement. */
  write_file(path,
             "{\"other\": {\"keep\": [1, 2]},"
             " \"mine\": {\"requirements\": {\"OLD\": {}}, \"extra\": 1}}");
  CHECK_STATUS(kv_verify_requirement(sim, "NEW"), 0);
  CHECK_STATUS(run(sim, &out, &err), 0);
  free(out);
  free(err);
  text = read_file(path);
  /* "other" survives, re-indented and with keys sorted so that "mine" comes first, while the old
     "mine" entry is replaced entirely, dropping both OLD and extra. */
  CHECK_STR(blank_times(text),
            "{\n"
            "  \"mine\": {\n"
            "    \"passed\": true,\n"
            "    \"requirements\": {\n"
            "      \"NEW\": {\n"
            "        \"from_s\": null,\n"
            "        \"steps\": 0,\n"
            "        \"to_s\": null,\n"
            "        \"whole_run\": true\n"
            "      }\n"
            "    },\n"
            "    \"time\": \"<time>\"\n"
            "  },\n"
            "  \"other\": {\n"
            "    \"keep\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  }\n"
            "}\n");
  free(text);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

static void malformed_files_are_replaced(void) {
  /* An object nested far too deeply to handle safely counts as malformed. */
  enum { kLevels = 100000 };
  /* Room for the 10-character prefix, kLevels opening and kLevels closing brackets, the final
     brace and the terminator, with slack to spare. */
  char* deep = malloc(2 * kLevels + 16);
  const char* contents[] = {"{", "[1, 2]", "not json", deep};
  size_t i;
  strcpy(deep, "{\"other\": ");
  memset(deep + strlen(deep), '[', kLevels);
  /* 10 is strlen of "{\"other\": ", so the closing brackets start right after the opening ones. */
  memset(deep + 10 + kLevels, ']', kLevels);
  strcpy(deep + 10 + 2 * kLevels, "}");
  for (i = 0; i < sizeof contents / sizeof contents[0]; ++i) {
    req_model m = {NULL, NULL, -1, -1};
    /* A new simulation for each bad content, so each run starts with nothing left over from the
       previous one. */
    kv_simulation* sim = make_sim("fresh", &m);
    char *out, *err, *text;
    write_file(path, contents[i]);
    CHECK_STATUS(kv_verify_requirement(sim, "R"), 0);
    CHECK_STATUS(run(sim, &out, &err), 0);
    CHECK_STR(err, "");
    free(out);
    free(err);
    text = read_file(path);
    /* The 15 characters are "{", a newline, two spaces, "\"fresh\": {" and a newline, so the file
       starts with the fresh entry. */
    CHECK(strncmp(text, "{\n  \"fresh\": {\n", 15) == 0);
    /* This sequence appears only between two top-level entries, so its absence means no part of
       the old content was kept. */
    CHECK(strstr(text, "\n  },\n") == NULL); /* a single entry */
    free(text);
    CHECK_STATUS(kv_simulation_destroy(sim), 0);
  }
  free(deep);
}

static void unwritable_path(void) {
  req_model m = {NULL, NULL, -1, -1};
  kv_simulation* sim = make_sim("lost", &m);
  char bad[160], expected[256];
  char *out, *err;
  /* The directory "missing" does not exist, so the report cannot be written. */
  snprintf(bad, sizeof bad, "%s/missing/requirements.json", dir);
  setenv("KESTRAVA_REQUIREMENTS_FILE", bad, 1);
  CHECK_STATUS(kv_verify_requirement(sim, "R"), 0);
  CHECK_STATUS(run(sim, &out, &err), 0); /* the run still succeeds */
  CHECK_STR(out, "Kestrava.Requirements: R\n");
  /* The error names the path with ".tmp" appended, so the report is written to a temporary file
     before it takes the real name. */
  snprintf(expected, sizeof expected, "Kestrava.Requirements: cannot write %s.tmp\n", bad);
  CHECK_STR(err, expected);
  free(out);
  free(err);
  /* Restores the shared path for the tests that follow. */
  setenv("KESTRAVA_REQUIREMENTS_FILE", path, 1);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

static void default_file_name_and_no_declarations(void) {
  req_model m = {NULL, NULL, -1, -1};
  kv_simulation* sim = make_sim("default", &m);
  char cwd[256], expected_file[160];
  char *out, *err, *text;
  /* The working directory is saved so that it can be restored, because the default file is created
     relative to it. */
  CHECK(getcwd(cwd, sizeof cwd) != NULL);
  CHECK(chdir(dir) == 0);
  snprintf(expected_file, sizeof expected_file, "%s/kestrava-requirements.json", dir);
  /* An empty value selects the default name kestrava-requirements.json in the current directory,
     which is dir after the chdir. */
  setenv("KESTRAVA_REQUIREMENTS_FILE", "", 1);

  /* Nothing declared: no line and no file. */
  CHECK_STATUS(run(sim, &out, &err), 0);
  CHECK_STR(out, "");
  free(out);
  free(err);
  /* With no requirement declared, no file is created at all. */
  CHECK(access(expected_file, F_OK) != 0);

  /* This time R is declared during the steps, so a report is written to the default file. */
  m.in_step_id = "R";
  CHECK_STATUS(run(sim, &out, &err), 0);
  free(out);
  free(err);
  text = read_file(expected_file);
  CHECK(text != NULL && strstr(text, "\"default\"") != NULL);
  free(text);

  CHECK(chdir(cwd) == 0);
  setenv("KESTRAVA_REQUIREMENTS_FILE", path, 1);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

static void offline_run_counts_as_failed(void) {
  req_model m = {NULL, NULL, -1, -1};
  kv_simulation* sim = make_sim("offline", &m);
  char *out, *err, *text;
  CHECK_STATUS(kv_simulation_set_run_offline(sim, 1), 0);
  CHECK_STATUS(kv_verify_requirement(sim, "R"), 0);
  /* An offline run returns status 6, but it still writes the requirements entry, marked as failed. */
  CHECK_STATUS(run(sim, &out, &err), 6);
  free(out);
  free(err);
  text = read_file(path);
  CHECK(strstr(text, "  \"offline\": {\n    \"passed\": false,\n") != NULL);
  free(text);
  CHECK_STATUS(kv_simulation_destroy(sim), 0);
}

/* A child process that runs a simulation named `name` declaring one
 * requirement; returns its pid. The child closes close_fd (when >= 0) first:
 * a lock inherited through fork would otherwise be its own to release. */
static pid_t spawn_writer(const char* name, int notify_fd, int close_fd, const int* go) {
  pid_t pid;
  /* Flushing before fork keeps parent output still in the buffers from being copied into the
     child. */
  fflush(stdout);
  fflush(stderr);
  pid = fork();
  if (pid == 0) {
    req_model m = {NULL, NULL, -1, -1};
    kv_simulation* sim = NULL;
    /* The child's stdout goes to /dev/null so its report lines do not mix with the parent's
       output; stderr is left as it is. */
    int devnull = open("/dev/null", O_WRONLY);
    if (close_fd >= 0) close(close_fd);
    if (go != NULL) {
      /* The child closes its copy of the write end; otherwise its own read in finalize would never
         reach end of file. */
      close(go[1]);
      m.wait_fd = go[0];
    }
    dup2(devnull, 1);
    m.notify_fd = notify_fd;
    /* Exit codes 2, 3 and 4 tell which step failed; wait_ok accepts only 0. */
    if (kv_simulation_create(name, 2000, 500, &sim) != KV_OK) _exit(2);
    /* No step callback is set; finalize alone carries the notify and wait behaviour. */
    kv_simulation_set_finalize_callback(sim, req_finalize, &m);
    if (kv_verify_requirement(sim, "R") != KV_OK) _exit(3);
    _exit(kv_simulation_run(sim) == KV_OK ? 0 : 4);
  }
  return pid;
}

static int wait_ok(pid_t pid) {
  int status = 0;
  /* True only when the child exited normally with status 0; a signal or a nonzero code counts as
     failure. */
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static void parallel_writers_lose_nothing(void) {
  enum { kWriters = 12 };
  pid_t pids[kWriters];
  char name[32];
  char* text;
  int i, go[2];
  /* Starts without a file, so every entry found afterwards comes from one of the writers. */
  unlink(path);
  CHECK(pipe(go) == 0);
  /* Every child finishes its steps, then waits until all are released at
   * once, so their reports overlap. */
  for (i = 0; i < kWriters; ++i) {
    snprintf(name, sizeof name, "worker-%02d", i);
    pids[i] = spawn_writer(name, -1, -1, go);
    CHECK(pids[i] > 0);
  }
  /* Once the parent closes both ends, the last write end is gone and every waiting child's read
     sees end of file together. */
  close(go[0]);
  close(go[1]);
  for (i = 0; i < kWriters; ++i) CHECK(wait_ok(pids[i]));
  text = read_file(path);
  /* All twelve entries must be present, so no writer replaced the file with a version that lacked
     another writer's entry. */
  for (i = 0; i < kWriters; ++i) {
    char key[40];
    snprintf(key, sizeof key, "\"worker-%02d\": {", i);
    CHECK(text != NULL && strstr(text, key) != NULL);
  }
  free(text);
}

/* While another process holds the lock, a run waits for it instead of
 * overwriting what that process writes. */
static void held_lock_is_waited_for(void) {
  char lock_path[160];
  int lock_fd, pipe_fds[2];
  pid_t pid;
  char byte;
  char* text;
  /* The lock file is the requirements path with ".lock" appended, the name the library's writers
     lock. */
  snprintf(lock_path, sizeof lock_path, "%s.lock", path);
  write_file(path, "{}");
  lock_fd = open(lock_path, O_RDWR | O_CREAT, 0666);
  CHECK(lock_fd >= 0);
  /* The parent holds the exclusive lock before the child is forked. */
  CHECK(flock(lock_fd, LOCK_EX) == 0);
  CHECK(pipe(pipe_fds) == 0);

  /* Passing lock_fd as close_fd means the parent's close at the end is the only release of the
     lock, because a flock belongs to the open file description that fork shares. */
  pid = spawn_writer("waiter", pipe_fds[1], lock_fd, NULL);
  /* Blocks until the child reaches finalize, which comes before it writes the report. */
  CHECK(read(pipe_fds[0], &byte, 1) == 1); /* the child is about to report */
  /* Give an unlocked writer every chance to read the old file first. */
  usleep(200000);
  /* Changes the file while still holding the lock; a writer that read the file without waiting for
     the lock would miss the holder entry. */
  write_file(path, "{\"holder\": {\"passed\": true}}");
  /* Closing the only remaining descriptor releases the lock and lets the child go on. */
  close(lock_fd);
  CHECK(wait_ok(pid));
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  text = read_file(path);
  CHECK(strstr(text, "\"holder\": {") != NULL);
  CHECK(strstr(text, "\"waiter\": {") != NULL);
  free(text);
}

int main(void) {
  /* mkdtemp replaces the six X characters in place; the template fits in the 64-byte dir. */
  strcpy(dir, "/tmp/kestrava-req-c-XXXXXX");
  if (mkdtemp(dir) == NULL) return 1;
  snprintf(path, sizeof path, "%s/requirements.json", dir);
  /* Every run in this file writes to path unless a test overrides the variable. */
  setenv("KESTRAVA_REQUIREMENTS_FILE", path, 1);

  whole_run_and_step_declarations();
  ids_in_order_and_failed_runs();
  merge_and_replace();
  malformed_files_are_replaced();
  unwritable_path();
  default_file_name_and_no_declarations();
  offline_run_counts_as_failed();
  parallel_writers_lose_nothing();
  held_lock_is_waited_for();

  {
    char command[128];
    /* The directory name is quoted for the shell. */
    snprintf(command, sizeof command, "rm -rf '%s'", dir);
    if (system(command) != 0) return 1;
  }
  return check_report();
}
