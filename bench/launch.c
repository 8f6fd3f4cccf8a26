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
 *   bench-launch PROGRAM [ARG...]
 *   fd 3:  start <monotonic ns before exec> <pid>
 *          exit <monotonic ns at reaping> <wait status> <user us> <system us> <maxrss KiB>
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  /* The report channel must not leak into the player. */
  fcntl(3, F_SETFD, FD_CLOEXEC);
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
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  long long reaped = monotonic_ns();
  dprintf(3, "exit %lld %d %lld %lld %ld\n", reaped, status,
          (long long)usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec,
          (long long)usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec,
          usage.ru_maxrss);
  return 0;
}
