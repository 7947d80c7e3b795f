/* File system faults for the end-to-end tests, preloaded into the program: every directory
 * entry whose name holds "zanfo-unreadable" is listed without its kind, as file systems that do
 * not keep kinds in their directories list entries, and asking for its kind fails with EIO, as
 * an entry on a failing disk or a stale network mount does. Asking for the kind of a folder named
 * "zanfo-dead-mount", or of the agent program "tarn" in it, takes 20 seconds, as on a network
 * mount whose server has gone, then answers (other programs looked for on the search path are
 * not held up). Every other name is untouched. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kMarker[] = "zanfo-unreadable";

static int ends_with(const char* text, const char* end) {
  size_t length = strlen(text), end_length = strlen(end);
  return length >= end_length && strcmp(text + length - end_length, end) == 0;
}

static int unreadable(const char* path) {
  if (path && (ends_with(path, "/zanfo-dead-mount") || ends_with(path, "/zanfo-dead-mount/tarn"))) {
    sleep(20);
  }
  return path && strstr(path, kMarker) != NULL;
}

struct dirent* readdir(DIR* dir) {
  static struct dirent* (*real)(DIR*);
  if (!real) real = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
  struct dirent* entry = real(dir);
  if (entry && unreadable(entry->d_name)) entry->d_type = DT_UNKNOWN;
  return entry;
}

int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
  static int (*real)(int, const char*, struct stat*, int);
  if (!real) real = (int (*)(int, const char*, struct stat*, int))dlsym(RTLD_NEXT, "fstatat");
  if (unreadable(path)) {
    errno = EIO;
    return -1;
  }
  return real(dirfd, path, info, flags);
}

int lstat(const char* path, struct stat* info) {
  static int (*real)(const char*, struct stat*);
  if (!real) real = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "lstat");
  if (unreadable(path)) {
    errno = EIO;
    return -1;
  }
  return real(path, info);
}

int stat(const char* path, struct stat* info) {
  static int (*real)(const char*, struct stat*);
  if (!real) real = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "stat");
  if (unreadable(path)) {
    errno = EIO;
    return -1;
  }
  return real(path, info);
}
