// A test that hangs would hold the whole suite until CI gives up, with nothing to say where.
// This one rings first: it names the test, prints its threads' stacks (with gdb when there is
// one) and the processes still running, and ends the test as a failure.
// ROWFEED_TEST_WATCHDOG sets its seconds (0: off).
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

char testName[512];
char ownPid[24];
unsigned watchSeconds = 600;

void Say(const char* text) {
  if (write(2, text, strlen(text)) < 0) {
  }
}

// Runs a program with standard output on standard error and waits for it; async-signal-safe.
void Run(const char* program, const char* a, const char* b, const char* c, const char* d,
         const char* e, const char* f) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(2, 1);
    execl(program, program, a, b, c, d, e, f, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

void Ring(int) {
  Say("\nwatchdog: ");
  Say(testName);
  Say(" is still running; its stack, then the processes:\n");
  if (access("/usr/bin/gdb", X_OK) == 0) {
    Run("/usr/bin/gdb", "-batch", "-nx", "-p", ownPid, "-ex", "thread apply all bt");
  } else {
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
  }
  // Not the kernel's own threads.
  Run("/bin/ps", "-N", "--ppid", "2", "-o", "pid,ppid,etime,stat,wchan:20,args", "--forest");
  _exit(124);
}

class Watchdog : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    snprintf(testName, sizeof testName, "%s.%s", info.test_suite_name(), info.name());
    snprintf(ownPid, sizeof ownPid, "%d", static_cast<int>(getpid()));
    alarm(watchSeconds);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { alarm(0); }
};

[[maybe_unused]] const bool installed = [] {
  if (const char* s = getenv("ROWFEED_TEST_WATCHDOG"))
    watchSeconds = static_cast<unsigned>(atoi(s));
  if (watchSeconds == 0) return false;
  void* frames[1];
  backtrace(frames, 1);  // loads the unwinder now, not inside the handler
  struct sigaction ring = {};
  ring.sa_handler = Ring;
  sigaction(SIGALRM, &ring, nullptr);
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
