/* A small X11 helper for the end-to-end tests, doing what xdotool cannot:
 *   x11probe close WINDOW        ask a window to close as a window manager's close button does
 *                                (WM_DELETE_WINDOW), instead of destroying it
 *   x11probe watch-map TITLE     wait for the first top-level window titled TITLE to be mapped
 *                                and print "x y width height" of that moment, then exit
 *   x11probe hints WINDOW        print "min_width min_height" from WM_NORMAL_HINTS
 *   x11probe clipboard FILE TYPE own the clipboard with FILE's bytes as TYPE (for instance
 *                                image/png) until killed, as an image viewer's copy would
 *   x11probe clipboard-text      print the clipboard's text (UTF8_STRING), nothing when empty
 *   x11probe sample-map TITLE MS wait for the next top-level window titled TITLE to be mapped,
 *                                then for MS milliseconds read a part of the page area every
 *                                5 ms and print "ms r g b" (the mean colour) for each reading
 *   x11probe sample WINDOW MS    the same for a window already on screen
 *   x11probe time                print the X server's current time, as a launcher puts it in a
 *                                start-up id
 *   x11probe urgent WINDOW       print 1 when WINDOW asks for attention (WM_HINTS urgency), else 0
 *   x11probe stack WINDOW...     print the given windows from the top of the stack down
 *   x11probe other TITLE         map a window of another program titled TITLE, raise it, give it
 *                                the focus, print its id and stay until killed */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

/* The mean colour of a part of a window left of its middle (away from its menu bar and from
 * the splash's mark), read from the screen; 0 when the window cannot be read. */
static int mean_colour(Display* d, Window w, unsigned* r, unsigned* g, unsigned* b) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0;
  int x0 = a.width / 8, y0 = a.height / 3, width = a.width / 4, height = a.height / 3;
  XImage* image = XGetImage(d, w, x0, y0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long long sr = 0, sg = 0, sb = 0, n = 0;
  for (int y = 0; y < height; y += 4) {
    for (int x = 0; x < width; x += 4) {
      unsigned long p = XGetPixel(image, x, y);
      sr += (p & image->red_mask) >> 16;
      sg += (p & image->green_mask) >> 8;
      sb += p & image->blue_mask;
      n++;
    }
  }
  XDestroyImage(image);
  if (!n) return 0;
  *r = sr / n;
  *g = sg / n;
  *b = sb / n;
  return 1;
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

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2 ||
      (argc < 3 && strcmp(argv[1], "clipboard-text") != 0 && strcmp(argv[1], "time") != 0)) {
    fprintf(stderr,
            "usage: x11probe close|watch-map|hints|clipboard|clipboard-text|sample-map|sample|"
            "time|urgent|stack|other ARG...\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "x11probe: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  if (strcmp(argv[1], "close") == 0) {
    Window w = (Window)strtoul(argv[2], NULL, 0);
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
  } else if (strcmp(argv[1], "watch-map") == 0) {
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != MapNotify || ev.xmap.event != root) continue;
      Window w = ev.xmap.window;
      if (!title_is(d, w, argv[2])) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a)) continue;
      printf("%d %d %d %d\n", a.x, a.y, a.width, a.height);
      fflush(stdout);
      break;
    }
  } else if (strcmp(argv[1], "hints") == 0) {
    Window w = (Window)strtoul(argv[2], NULL, 0);
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(d, w, &hints, &supplied) || !(hints.flags & PMinSize)) {
      printf("none\n");
    } else {
      printf("%d %d\n", hints.min_width, hints.min_height);
    }
  } else if (strcmp(argv[1], "time") == 0) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    Atom atom = XInternAtom(d, "ZANFO_PROBE_TIME", False);
    XChangeProperty(d, w, atom, XA_STRING, 8, PropModeReplace, (unsigned char*)"", 0);
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == PropertyNotify && ev.xproperty.atom == atom) {
        printf("%lu\n", (unsigned long)ev.xproperty.time);
        break;
      }
    }
  } else if (strcmp(argv[1], "urgent") == 0) {
    Window w = (Window)strtoul(argv[2], NULL, 0);
    XWMHints* hints = XGetWMHints(d, w);
    printf("%d\n", hints && (hints->flags & XUrgencyHint) ? 1 : 0);
    if (hints) XFree(hints);
  } else if (strcmp(argv[1], "stack") == 0) {
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
      /* The tree lists the root's children from the bottom of the stack up. */
      for (unsigned int i = n; i-- > 0;) {
        for (int a = 2; a < argc; ++a) {
          if (children[i] == (Window)strtoul(argv[a], NULL, 0)) printf("%s\n", argv[a]);
        }
      }
      if (children) XFree(children);
    }
  } else if (strcmp(argv[1], "other") == 0) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1400, 900, 0, 0, 0);
    XStoreName(d, w, argv[2]);
    XSelectInput(d, w, StructureNotifyMask);
    XMapRaised(d, w);
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify) break;
    }
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    printf("%lu\n", (unsigned long)w);
    fflush(stdout);
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
    }
  } else if (strcmp(argv[1], "clipboard") == 0 && argc >= 4) {
    FILE* f = fopen(argv[2], "rb");
    if (!f) return 1;
    static unsigned char data[1 << 20];
    size_t size = fread(data, 1, sizeof data, f);
    fclose(f);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom type = XInternAtom(d, argv[3], False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == SelectionClear) break;
      if (ev.type != SelectionRequest) continue;
      XSelectionRequestEvent* req = &ev.xselectionrequest;
      XEvent reply;
      memset(&reply, 0, sizeof reply);
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req->requestor;
      reply.xselection.selection = req->selection;
      reply.xselection.target = req->target;
      reply.xselection.time = req->time;
      reply.xselection.property = req->property ? req->property : req->target;
      if (req->target == targets) {
        Atom offered[2] = {targets, type};
        XChangeProperty(d, req->requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                        (unsigned char*)offered, 2);
      } else if (req->target == type) {
        XChangeProperty(d, req->requestor, reply.xselection.property, type, 8, PropModeReplace,
                        data, (int)size);
      } else {
        reply.xselection.property = None;
      }
      XSendEvent(d, req->requestor, False, NoEventMask, &reply);
      XFlush(d);
    }
  } else if (strcmp(argv[1], "clipboard-text") == 0) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom into = XInternAtom(d, "ZANFO_PROBE", False);
    XConvertSelection(d, clipboard, utf8, into, w, CurrentTime);
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != SelectionNotify) continue;
      if (ev.xselection.property == None) break;
      Atom type;
      int format;
      unsigned long count, left;
      unsigned char* text = NULL;
      if (XGetWindowProperty(d, w, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                             &left, &text) == Success &&
          text) {
        fwrite(text, 1, count, stdout);
        XFree(text);
      }
      break;
    }
  } else if ((strcmp(argv[1], "sample-map") == 0 || strcmp(argv[1], "sample") == 0) && argc >= 4) {
    long duration = strtol(argv[3], NULL, 10);
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    Window w = strcmp(argv[1], "sample") == 0 ? (Window)strtoul(argv[2], NULL, 0) : 0;
    while (!w) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && ev.xmap.event == root && title_is(d, ev.xmap.window, argv[2])) {
        w = ev.xmap.window;
      }
    }
    long start = now_ms();
    for (long t = 0; t < duration; t = now_ms() - start) {
      unsigned r, g, b;
      if (mean_colour(d, w, &r, &g, &b)) printf("%ld %u %u %u\n", t, r, g, b);
      usleep(5000);
    }
    fflush(stdout);
  } else {
    return 2;
  }
  XCloseDisplay(d);
  return 0;
}
