// Runs one command and appends its cost to a results file:
//
//   run_timed RESULTS LABEL COMMAND [ARG...]
//
// appends "LABEL WALL_S USER_S SYS_S MAXRSS_KIB STATUS" (one line) and exits with the
// command's status. Standard input and output are the command's own. The figures are the
// command's process alone (wait4), so the shell that starts it does not count.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; }
double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: run_timed RESULTS LABEL COMMAND [ARG...]\n");
    return 2;
  }
  const char* results = argv[1];
  const char* label = argv[2];

  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[3], argv + 3);
    fprintf(stderr, "run_timed: %s: %s\n", argv[3], strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("wait4");
      return 1;
    }
  }
  timespec stop{};
  clock_gettime(CLOCK_MONOTONIC, &stop);

  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = fopen(results, "a");
  if (out == nullptr) {
    perror(results);
    return 1;
  }
  fprintf(out, "%s %.6f %.6f %.6f %ld %d\n", label, Seconds(stop) - Seconds(start),
          Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, exitStatus);
  if (fclose(out) != 0) {
    perror(results);
    return 1;
  }
  return exitStatus;
}
