/* pair: times two commands side by side and prints their ratio.
 *
 *   pair LABEL RUNS [--reset SHELL-COMMAND] -- BASE-COMMAND... -- CASE-COMMAND...
 *
 * Runs the two commands RUNS times each in pairs, alternating which goes
 * first; before every single run the reset command (when given) runs through
 * the shell, untimed. Each command is started directly (no shell), with its
 * standard output thrown away, and must end with exit code 0. Prints one line:
 * the label, the median wall time of each side, the median of the per-pair
 * ratios case/base, and the largest peak resident memory of the case side.
 * Exit code 0, or 1 when a run failed.
 *
 *   pair LABEL RUNS [--reset SHELL-COMMAND] -- BASE... -- CASE... -- REF-BASE... -- REF-CASE...
 *
 * The same with a reference pair: every round runs all four commands (the
 * reference pair first, then the other, alternating as above), and the ratio
 * printed is the median of the per-round (case/base) / (ref-case/ref-base),
 * what the case costs beyond what the same change costs the reference (for
 * example a merge into a full folder against one into an empty folder, net
 * of what the full folder costs the floor itself). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Runs argv with stdout on /dev/null; answers the seconds taken, or -1 when
 * it did not end with exit code 0. `peakKiB` gets its peak resident memory. */
static double Run(char** argv, const char* reset, long* peakKiB) {
  if (reset != NULL && system(reset) != 0) {
    fprintf(stderr, "pair: reset failed: %s\n", reset);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const double start = Now();
  if (posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    fprintf(stderr, "pair: cannot start %s\n", argv[0]);
    return -1;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  const double seconds = Now() - start;
  posix_spawn_file_actions_destroy(&actions);
  *peakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "pair: %s ended with status %d\n", argv[0], status);
    return -1;
  }
  return seconds;
}

static int ByValue(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* values, int n) {
  qsort(values, (size_t)n, sizeof *values, ByValue);
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/* Cuts the command that starts at argv[at] off at the next "--" (made
 * NULL); answers where the next command starts, or argc when none follows. */
static int CutCommand(char** argv, int argc, int at) {
  int j = at;
  while (j < argc && strcmp(argv[j], "--") != 0) ++j;
  if (j < argc) argv[j++] = NULL;
  return j;
}

/* One command's time of one round, or -1 when it failed. */
static double Timed(char** command, const char* reset, long* peak) {
  long kib = 0;
  const double seconds = Run(command, reset, &kib);
  if (peak != NULL && kib > *peak) *peak = kib;
  return seconds;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr,
            "usage: pair LABEL RUNS [--reset CMD] -- BASE... -- CASE..."
            " [-- REF-BASE... -- REF-CASE...]\n");
    return 2;
  }
  const char* label = argv[1];
  const int runs = atoi(argv[2]);
  int i = 3;
  const char* reset = NULL;
  if (strcmp(argv[i], "--reset") == 0 && i + 1 < argc) {
    reset = argv[i + 1];
    i += 2;
  }
  if (i >= argc || strcmp(argv[i], "--") != 0 || runs < 1) {
    fprintf(stderr, "pair: expected -- BASE... -- CASE...\n");
    return 2;
  }
  /* base, case, and the reference pair when given */
  char* empty[] = {NULL};
  char** commands[4] = {empty, empty, empty, empty};
  int count = 0;
  for (int at = i + 1; at < argc && count < 4; ++count) {
    commands[count] = argv + at;
    at = CutCommand(argv, argc, at);
  }
  for (int c = 0; c < count; ++c) {
    if (commands[c][0] == NULL) count = 0;
  }
  if (count != 2 && count != 4) {
    fprintf(stderr, "pair: expected -- BASE... -- CASE... [-- REF-BASE... -- REF-CASE...]\n");
    return 2;
  }
  char** base = commands[0];
  char** subject = commands[1];

  double* baseTimes = calloc((size_t)runs, sizeof(double));
  double* caseTimes = calloc((size_t)runs, sizeof(double));
  double* ratios = calloc((size_t)runs, sizeof(double));
  long peak = 0;
  for (int r = 0; r < runs; ++r) {
    double b, c, refB = 1, refC = 1;
    if (r % 2 == 0) {
      if (count == 4) {
        refB = Timed(commands[2], reset, NULL);
        refC = Timed(commands[3], reset, NULL);
      }
      b = Timed(base, reset, NULL);
      c = Timed(subject, reset, &peak);
    } else {
      c = Timed(subject, reset, &peak);
      b = Timed(base, reset, NULL);
      if (count == 4) {
        refC = Timed(commands[3], reset, NULL);
        refB = Timed(commands[2], reset, NULL);
      }
    }
    if (b < 0 || c < 0 || refB < 0 || refC < 0) return 1;
    baseTimes[r] = b;
    caseTimes[r] = c;
    ratios[r] = (c / b) / (refC / refB);
  }
  const double baseMs = Median(baseTimes, runs) * 1e3;
  const double caseMs = Median(caseTimes, runs) * 1e3;
  printf("%-46s %10.2f %10.2f %7.2fx %9ld\n", label, baseMs, caseMs, Median(ratios, runs), peak);
  fflush(stdout);
  return 0;
}
