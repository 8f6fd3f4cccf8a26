/* Starts one player and reports, on file descriptor 3, the monotonic time
 * taken right before exec and, once the player has been reaped, its exit
 * time, status and resource usage.
 *
 * Why a separate C program rather than Python's subprocess: ru_maxrss of a
 * child starts from the high-water mark of the process it was forked from
 * (the kernel keeps it across exec), so forking from a Python interpreter
 * would lift every player's "peak memory" to the interpreter's size. This
 * launcher is a few hundred kilobytes, the same small floor for every player.
 *
 * A player may run in more than one process (ours decodes in a child): the
 * launcher is their subreaper, so that every process of the player is
 * reaped here and counts in the CPU figure, and while the player runs it
 * samples the summed PSS of the player and its children every 10 ms (PSS
 * splits the pages they share, so the sum is what they cost together).
 *
 *   bench-launch PROGRAM [ARG...]
 *   fd 3:  start <monotonic ns before exec> <pid>
 *          exit <monotonic ns at reaping> <wait status> <user us> <system us> <maxrss KiB>
 *               <peak summed PSS KiB>
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* Pss of one process in KiB, 0 once it has gone. */
static long pss_kib(int pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE* file = fopen(path, "r");
  if (file == NULL) return 0;
  long kib = 0;
  while (fgets(line, sizeof line, file) != NULL)
    if (sscanf(line, "Pss: %ld kB", &kib) == 1) break;
  fclose(file);
  return kib;
}

/* The player's process and its children, summed. */
static long tree_pss_kib(int pid) {
  long sum = pss_kib(pid);
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/children", pid, pid);
  FILE* file = fopen(path, "r");
  if (file == NULL) return sum;
  int child;
  while (fscanf(file, "%d", &child) == 1) sum += pss_kib(child);
  fclose(file);
  return sum;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  /* The report channel must not leak into the player. */
  fcntl(3, F_SETFD, FD_CLOEXEC);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    dprintf(3, "start %lld %d\n", monotonic_ns(), (int)getpid());
    execv(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  /* A close request aimed at the launcher would leave the player running;
   * the bench signals the player's pid directly, so the launcher ignores
   * terminal signals that reach its whole group. */
  signal(SIGINT, SIG_IGN);
  int status = 0;
  struct rusage usage;
  long peak_pss = 0;
  /* The samples are 10 ms apart, but the end is seen at once: the wait
   * between them is on the player's pidfd. */
  int pidfd = (int)syscall(SYS_pidfd_open, child, 0);
  for (;;) {
    pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done < 0) {
      perror("wait4");
      return 2;
    }
    if (done == child) break;
    long pss = tree_pss_kib(child);
    if (pss > peak_pss) peak_pss = pss;
    if (pidfd >= 0) {
      struct pollfd end = {pidfd, POLLIN, 0};
      poll(&end, 1, 10);
    } else {
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  long long reaped = monotonic_ns();
  /* The player's children outlive it by a moment at most (ours ends with
   * its parent); reaped here, their time counts with the player's. Two
   * seconds at most: one that stays is left to init. */
  for (int turn = 0; turn < 200; ++turn) {
    pid_t done = waitpid(-1, NULL, WNOHANG);
    if (done < 0 && errno == ECHILD) break;
    if (done <= 0) {
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  struct rusage all;
  getrusage(RUSAGE_CHILDREN, &all);
  dprintf(3, "exit %lld %d %lld %lld %ld %ld\n", reaped, status,
          (long long)all.ru_utime.tv_sec * 1000000LL + all.ru_utime.tv_usec,
          (long long)all.ru_stime.tv_sec * 1000000LL + all.ru_stime.tv_usec,
          usage.ru_maxrss, peak_pss);
  return 0;
}
