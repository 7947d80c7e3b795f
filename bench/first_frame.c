/* The first frame of a window as the user sees it, read from the screen:
 *   first-frame TITLE
 * prints "ready" once it watches, then waits for the first top-level window titled TITLE to be
 * mapped, reads the middle of its page area every half millisecond until anything other than
 * black shows there (the benchmark's display has a black root, and an unpainted window shows
 * it), and prints "mapped MS" and "frame MS" on the monotonic clock, then exits. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static int title_is(Display* d, Window w, const char* title) {
  char* name = NULL;
  int match = 0;
  if (XFetchName(d, w, &name) && name) {
    match = strcmp(name, title) == 0;
    XFree(name);
  }
  return match;
}

/* Whether a small square in the middle of the window's lower half is painted. */
static int painted(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0;
  XImage* image =
      XGetImage(d, w, a.width / 2 - 8, a.height * 2 / 3 - 8, 16, 16, AllPlanes, ZPixmap);
  if (!image) return 0;
  int found = 0;
  for (int y = 0; y < 16 && !found; y += 3) {
    for (int x = 0; x < 16 && !found; x += 3) {
      unsigned long p = XGetPixel(image, x, y);
      found = ((p & image->red_mask) >> 16) > 4 || ((p & image->green_mask) >> 8) > 4 ||
              (p & image->blue_mask) > 4;
    }
  }
  XDestroyImage(image);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: first-frame TITLE\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  Window w = 0;
  while (!w) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify && ev.xmap.event == root && title_is(d, ev.xmap.window, argv[1])) {
      w = ev.xmap.window;
    }
  }
  printf("mapped %.1f\n", now_ms());
  fflush(stdout);
  double deadline = now_ms() + 10000;
  while (!painted(d, w)) {
    if (now_ms() > deadline) return 1;
    usleep(500);
  }
  printf("frame %.1f\n", now_ms());
  XCloseDisplay(d);
  return 0;
}
