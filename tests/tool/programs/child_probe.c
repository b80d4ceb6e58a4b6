/* A child for the runner's tests; the first argument picks what it does:
 *   exit <n>          writes a line to each stream, exits with n
 *   signal <n>        ends itself with signal n
 *   sleep <s>         sleeps s seconds, exits 0
 *   ignore-term <s>   ignores SIGTERM, sleeps s seconds, exits 0
 *   where             prints its working directory
 *   args              prints its arguments, one a line
 *   stdin             prints how many bytes standard input held
 *   family <s> [ignore-term]
 *                     starts a grandchild that sleeps s seconds (ignoring
 *                     SIGTERM when asked), prints its process id, then sleeps
 *                     s seconds itself */
#define _DEFAULT_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 99;
  const char* mode = argv[1];
  const int n = argc > 2 ? atoi(argv[2]) : 0;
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
  if (strcmp(mode, "family") == 0) {
    const pid_t grandchild = fork();
    if (grandchild < 0) return 96;
    if (grandchild == 0) {
      if (argc > 3 && strcmp(argv[3], "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
      for (int left = n * 10; left > 0; --left) usleep(100000);
      _exit(0);
    }
    printf("%d\n", (int)grandchild);
    fflush(stdout);
    mode = "sleep";
  }
  if (strcmp(mode, "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
  if (strcmp(mode, "sleep") == 0 || strcmp(mode, "ignore-term") == 0) {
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
