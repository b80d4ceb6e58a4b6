/*
 * Captures what a stretch of code writes to standard output or standard
 * error (file descriptor level, so the library's C++ streams are caught too):
 *   c_capture cap; c_capture_begin(&cap, 1); ...; char* text = c_capture_end(&cap);
 * The returned text is malloc'ed; free it.
 */
#ifndef KESTRAVA_TESTS_C_CAPTURE_H
#define KESTRAVA_TESTS_C_CAPTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct {
  int fd;
  int saved;
  char path[64];
} c_capture;

static void c_capture_begin(c_capture* cap, int fd) {
  int tmp;
  fflush(stdout);
  fflush(stderr);
  strcpy(cap->path, "/tmp/kestrava-capture-XXXXXX");
  tmp = mkstemp(cap->path);
  cap->fd = fd;
  cap->saved = dup(fd);
  dup2(tmp, fd);
  close(tmp);
}

static char* c_capture_end(c_capture* cap) {
  FILE* file;
  long size;
  char* text;
  fflush(stdout);
  fflush(stderr);
  dup2(cap->saved, cap->fd);
  close(cap->saved);
  file = fopen(cap->path, "rb");
  fseek(file, 0, SEEK_END);
  size = ftell(file);
  fseek(file, 0, SEEK_SET);
  text = malloc((size_t)size + 1);
  text[fread(text, 1, (size_t)size, file)] = '\0';
  fclose(file);
  unlink(cap->path);
  return text;
}

/* Removes, in place, the lines with which every run ends (the Workspace link,
 * the fingerprint lines and the execution's id), leaving the run's own
 * reports; returns text. */
static char* c_without_run_ending(char* text) {
  static const char* const endings[] = {
      "UI: ", "Kestrava.Simulation: ", "Kestrava.BinaryFingerprint: ", "Execution: ", NULL};
  char* read = text;
  char* write = text;
  while (*read != '\0') {
    char* end = strchr(read, '\n');
    size_t length = end != NULL ? (size_t)(end - read) + 1 : strlen(read);
    int ending = 0;
    int i;
    for (i = 0; endings[i] != NULL; ++i) {
      if (strncmp(read, endings[i], strlen(endings[i])) == 0) ending = 1;
    }
    if (!ending) {
      memmove(write, read, length);
      write += length;
    }
    read += length;
  }
  *write = '\0';
  return text;
}

#endif
