// Starts one program on the virtual display and watches it from outside:
//   measure STARTUP_S IDLE_S -- program args...
// prints one line: background_ms text_ms startup_cpu_ms idle_cpu_ms rss_kib pss_kib
//  - background: the first moment the middle of the screen shows the page's
//    dark background (neither the black root window nor an unpainted white view);
//  - text: the first moment a box around the middle holds at least TEXT_PIXELS
//    light pixels (the home screen's heading and text; a loading line is fewer);
//  - processor time (user + system, children that ended included) of the
//    whole process tree at STARTUP_S, and how much more it used in the IDLE_S after;
//  - resident and proportional memory of the tree at the end.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { TEXT_PIXELS = 400, MAX_PIDS = 4096 };

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_until(double t_ms) {
  double left;
  while ((left = t_ms - now_ms()) > 0) {
    struct timespec ts = {(time_t)(left / 1e3), (long)((left - (time_t)(left / 1e3) * 1e3) * 1e6)};
    nanosleep(&ts, NULL);
  }
}

// The fields of /proc/PID/stat after the program's name, in `buf`; NULL when gone.
static const char* stat_fields(const char* pid, char* buf, size_t size) {
  char path[300];
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return NULL;
  size_t len = fread(buf, 1, size - 1, f);
  fclose(f);
  buf[len] = 0;
  char* close_paren = strrchr(buf, ')');
  return close_paren ? close_paren + 2 : NULL;
}

// The process tree under `root`, by parent links read from /proc.
static int tree(pid_t root, pid_t* out) {
  static pid_t pid[MAX_PIDS], ppid[MAX_PIDS];
  int n = 0;
  DIR* d = opendir("/proc");
  struct dirent* e;
  while (d && (e = readdir(d)) && n < MAX_PIDS) {
    char buf[1024];
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const char* fields = stat_fields(e->d_name, buf, sizeof buf);
    char state;
    int parent;
    if (!fields || sscanf(fields, "%c %d", &state, &parent) != 2) continue;
    pid[n] = atoi(e->d_name);
    ppid[n++] = parent;
  }
  if (d) closedir(d);
  int count = 0;
  out[count++] = root;
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < n; ++j)
      if (ppid[j] == out[i] && count < MAX_PIDS) out[count++] = pid[j];
  return count;
}

static double tree_cpu_ms(pid_t root) {
  pid_t pids[MAX_PIDS];
  int n = tree(root, pids);
  double ticks = 0;
  for (int i = 0; i < n; ++i) {
    char id[32], buf[2048];
    snprintf(id, sizeof id, "%d", pids[i]);
    const char* fields = stat_fields(id, buf, sizeof buf);
    unsigned long long ut, st;
    long long cut, cst;
    // fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime
    // cstime
    if (fields &&
        sscanf(fields, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &ut, &st, &cut, &cst) == 4)
      ticks += (double)(ut + st + cut + cst);
  }
  return ticks * 1e3 / (double)sysconf(_SC_CLK_TCK);
}

static void tree_memory(pid_t root, long* rss, long* pss) {
  pid_t pids[MAX_PIDS];
  int n = tree(root, pids);
  *rss = *pss = 0;
  for (int i = 0; i < n; ++i) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pids[i]);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    long v;
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "Rss: %ld kB", &v) == 1) *rss += v;
      if (sscanf(line, "Pss: %ld kB", &v) == 1) *pss += v;
    }
    fclose(f);
  }
}

static int is_background(unsigned long px) {
  int r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
  int hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
  return hi < 96 && r + g + b > 24;
}

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: measure STARTUP_S IDLE_S -- program args...\n");
    return 2;
  }
  const double startup_ms = atof(argv[1]) * 1e3, idle_ms = atof(argv[2]) * 1e3;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "measure: no display\n");
    return 1;
  }
  Window rootw = DefaultRootWindow(dpy);
  const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  const int bw = 480, bh = 240, bx = (sw - bw) / 2, by = (sh - bh) / 2;

  const double t0 = now_ms();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  double background = -1, text = -1;
  // The display server paints both programs too: the watch asks it for one
  // pixel until the background shows, then for the box every 16 ms.
  const int debug = getenv("MEASURE_DEBUG") != NULL;
  // A slow start is watched on past STARTUP_S, to the end of the idle time.
  double cpu_startup = -1;
  while (text < 0 && now_ms() - t0 < startup_ms + idle_ms) {
    if (cpu_startup < 0 && now_ms() - t0 >= startup_ms) cpu_startup = tree_cpu_ms(child);
    const int whole = background >= 0;
    XImage* img = whole ? XGetImage(dpy, rootw, bx, by, bw, bh, AllPlanes, ZPixmap)
                        : XGetImage(dpy, rootw, bx + bw / 2, by + bh / 2, 1, 1, AllPlanes, ZPixmap);
    if (img) {
      const double t = now_ms() - t0;
      if (!whole) {
        if (debug) fprintf(stderr, "%.0f ms: middle %06lx\n", t, XGetPixel(img, 0, 0));
        if (is_background(XGetPixel(img, 0, 0))) background = t;
      } else {
        int light = 0;
        for (int y = 0; y < bh; ++y)
          for (int x = 0; x < bw; ++x) {
            unsigned long px = XGetPixel(img, x, y);
            if (((px >> 16) & 255) + ((px >> 8) & 255) + (px & 255) > 3 * 150) ++light;
          }
        if (debug) fprintf(stderr, "%.0f ms: light %d\n", t, light);
        if (light >= TEXT_PIXELS) text = t;
      }
      XDestroyImage(img);
    }
    struct timespec ts = {0, (whole ? 16 : 4) * 1000 * 1000};
    nanosleep(&ts, NULL);
  }
  sleep_until(t0 + startup_ms);
  if (cpu_startup < 0) cpu_startup = tree_cpu_ms(child);
  sleep_until(t0 + startup_ms + idle_ms);
  const double cpu_idle = tree_cpu_ms(child) - cpu_startup;
  long rss, pss;
  tree_memory(child, &rss, &pss);

  pid_t pids[MAX_PIDS];
  int n = tree(child, pids);
  for (int i = n - 1; i >= 0; --i) kill(pids[i], SIGTERM);
  int status;
  waitpid(child, &status, 0);
  XCloseDisplay(dpy);
  printf("%.0f %.0f %.0f %.0f %ld %ld\n", background, text, cpu_startup, cpu_idle, rss, pss);
  return 0;
}
