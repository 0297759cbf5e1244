// Starts one program for the start benchmark and reports how it went. quill_bench does not
// start the measured programs itself: a child's peak memory (ru_maxrss) counts the memory
// of the process it was started from, so they are started from this small one.
//
//   quill_start_probe PROGRAM [ARGUMENT...]
//
// PROGRAM gets the arguments, this program's environment and its standard streams. After PROGRAM has ended,
// one line goes to stdout: the monotonic clock (ns) right before the start and right after
// the end, PROGRAM's wait status, and its peak memory in KiB.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace {
long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quill_start_probe PROGRAM [ARGUMENT...]\n");
        return 3;
    }
    pid_t pid = 0;
    const long long start = NowNs();
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) return 1;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const long long end = NowNs();
    std::printf("%lld %lld %d %ld\n", start, end, status, usage.ru_maxrss);
    return 0;
}
