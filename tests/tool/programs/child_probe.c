/* A child for the runner's tests; the first argument picks what it does:
 *   exit <n>          writes a line to each stream, exits with n
 *   signal <n>        ends itself with signal n
 *   sleep <s>         sleeps s seconds, exits 0
 *   ignore-term <s>   ignores SIGTERM, sleeps s seconds, exits 0
 *   second-int <s>    lets its first SIGINT pass (making the file
 *                     $CHILD_PROBE_READY.first when that is set), ends by the
 *                     second; sleeps s seconds, exits 0
 *   where             prints its working directory
 *   args              prints its arguments, one a line
 *   stdin             prints how many bytes standard input held
 *   ignored           prints the numbers of the signals it ignores, one a line
 *   family <s> [ignore-term]
 *                     starts a grandchild that sleeps s seconds (ignoring
 *                     SIGTERM when asked), prints its process id, then sleeps
 *                     s seconds itself
 * Started as a simulation program (--inputs <document>), it takes these words
 * from $CHILD_PROBE instead, separated by blanks. Once its signals are set
 * and the grandchild runs, it writes "<pid> <grandchild pid or 0>" to the
 * file $CHILD_PROBE_READY when that is set. It never leaves a core file. */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

static char first_interrupt_file[4096];

static void OnFirstInterrupt(int number) {
  (void)number;
  if (first_interrupt_file[0] != '\0') close(open(first_interrupt_file, O_WRONLY | O_CREAT, 0600));
}

/* Writes "<pid> <grandchild>" to $CHILD_PROBE_READY, whole or not at all. */
static void Announce(pid_t grandchild) {
  const char* ready = getenv("CHILD_PROBE_READY");
  if (ready == NULL) return;
  char part[4096];
  snprintf(part, sizeof part, "%s.part", ready);
  FILE* file = fopen(part, "w");
  if (file == NULL) return;
  fprintf(file, "%d %d\n", (int)getpid(), (int)grandchild);
  fclose(file);
  rename(part, ready);
}

/* The words after the program's name: its arguments, or $CHILD_PROBE split
 * at blanks when it runs as a simulation program. */
static int Words(int argc, char** argv, char*** words) {
  static char* split[16];
  static char text[1024];
  if (argc < 2 || strcmp(argv[1], "--inputs") != 0) {
    *words = argv + 1;
    return argc - 1;
  }
  const char* given = getenv("CHILD_PROBE");
  snprintf(text, sizeof text, "%s", given == NULL ? "" : given);
  int count = 0;
  for (char* word = strtok(text, " "); word != NULL && count < 15; word = strtok(NULL, " "))
    split[count++] = word;
  split[count] = NULL;
  *words = split;
  return count;
}

int main(int argc, char** argv) {
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  char** words;
  const int count = Words(argc, argv, &words);
  if (count < 1) return 99;
  const char* mode = words[0];
  const int n = count > 1 ? atoi(words[1]) : 0;
  pid_t grandchild = 0;
  if (strcmp(mode, "exit") == 0) {
    printf("to stdout\n");
    fflush(stdout);
    fprintf(stderr, "to stderr\n");
    return n;
  }
  if (strcmp(mode, "signal") == 0) {
    signal(n, SIG_DFL);
    raise(n);
    return 98;
  }
  if (strcmp(mode, "ignored") == 0) {
    for (int number = 1; number < 32; ++number) {
      struct sigaction action;
      if (sigaction(number, NULL, &action) == 0 && action.sa_handler == SIG_IGN)
        printf("%d\n", number);
    }
    return 0;
  }
  if (strcmp(mode, "second-int") == 0) {
    const char* ready = getenv("CHILD_PROBE_READY");
    if (ready != NULL)
      snprintf(first_interrupt_file, sizeof first_interrupt_file, "%s.first", ready);
    struct sigaction once;
    memset(&once, 0, sizeof once);
    once.sa_handler = OnFirstInterrupt;
    once.sa_flags = SA_RESETHAND;
    sigemptyset(&once.sa_mask);
    sigaction(SIGINT, &once, NULL);
    mode = "sleep";
  }
  if (strcmp(mode, "family") == 0) {
    grandchild = fork();
    if (grandchild < 0) return 96;
    if (grandchild == 0) {
      if (count > 2 && strcmp(words[2], "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
      for (int left = n * 10; left > 0; --left) usleep(100000);
      _exit(0);
    }
    printf("%d\n", (int)grandchild);
    fflush(stdout);
    mode = "sleep";
  }
  if (strcmp(mode, "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
  if (strcmp(mode, "sleep") == 0 || strcmp(mode, "ignore-term") == 0) {
    Announce(grandchild);
    for (int left = n * 10; left > 0; --left) usleep(100000);
    return 0;
  }
  if (strcmp(mode, "where") == 0) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == NULL) return 97;
    printf("%s\n", cwd);
    return 0;
  }
  if (strcmp(mode, "args") == 0) {
    for (int i = 0; i < argc; ++i) printf("%s\n", argv[i]);
    return 0;
  }
  if (strcmp(mode, "stdin") == 0) {
    char buffer[256];
    size_t total = 0, got;
    while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) total += got;
    printf("%zu\n", total);
    return 0;
  }
  return 99;
}
