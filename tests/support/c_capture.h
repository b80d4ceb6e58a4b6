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

#endif
