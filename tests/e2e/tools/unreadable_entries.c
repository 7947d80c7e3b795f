/* A file system fault for the end-to-end tests, preloaded into the program: every directory
 * entry whose name holds "zanfo-unreadable" is listed without its kind, as file systems that do
 * not keep kinds in their directories list entries, and asking for its kind fails with EIO, as
 * an entry on a failing disk or a stale network mount does. Every other name is untouched. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

static const char kMarker[] = "zanfo-unreadable";

static int unreadable(const char* path) {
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
