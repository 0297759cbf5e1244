#pragma once
// What the benchmark files of quill_bench share. One main (BenchMain.cpp) runs every
// benchmark of the program in one run; a file adds the set-up it needs before the run and
// the summary it prints after it, and the ratios its summary reports end the run as one
// table. The Add functions return true so that a file can call them from the initialiser
// of a namespace-scope constant.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Env.h"

namespace shell {
class TFormHost;
struct TMessageBoxRecord;
}  // namespace shell

namespace bench {

// Called in the order added, before the run and after the application object exists;
// false ends the program before any benchmark runs.
bool AddSetUp(std::function<bool()> setUp);
// Called in the order added, after the run.
bool AddSummary(std::function<void()> summary);
// Called in the order added, after the summaries, while the application object still
// exists (release widgets here).
bool AddCleanUp(std::function<void()> cleanUp);

// The mean real time per iteration in nanoseconds of a benchmark of this run (the mean of
// its repetitions when repeated); 0 when it did not run or failed.
double MeanNs(const std::string& name);

// A line of the table printed at the very end of the run: a figure as the ratio of what
// is measured to its floor, and its goal (the ratio at most goal; goal <= 0: none);
// second, when above 0, is the same figure against a second floor, printed beside it.
void ReportRatio(const std::string& figure, double ratio, double goal, double second = 0);

// The median of values; 0 when there are none.
double Median(std::vector<double> values);

// A new empty folder under the temp folder, removed with its contents at the end of the run.
std::string MakeTempFolder(const std::string& tag);

// One line from fd, without its line end; false at the end with nothing read. Byte by byte,
// so that nothing after the line is taken from the pipe.
bool ReadLine(int fd, std::string* line);

// Starts args (a program and its arguments) through quill_start_probe (at probe) with env:
// the probe's stdout on a pipe, its stderr this program's or, quiet, /dev/null. The probe's
// pid and the pipe's reading end.
bool StartProbe(const std::string& probe, const std::vector<std::string>& args, std::vector<std::string> env,
                bool quiet, pid_t* pid, int* readEnd, std::string* error);
// The probe's line, read from its pipe when the lines before it were (then the pipe is
// closed and the probe waited for): the monotonic clock at the start and the end (ns) and
// the program's peak memory. False unless the probe and the program both ended with 0.
struct ProbeLine {
    long long start = 0, end = 0, maxRssKiB = 0;
};
bool FinishProbe(pid_t pid, int readEnd, bool earlierLinesRead, ProbeLine* line);

// A platform of the benchmark's own: the Linux Env over the registry store in registryDir,
// texts in UTF-8 (the fixtures' code page), this program's own executable path.
std::unique_ptr<platform::Env> NewEnv(const std::string& registryDir);

// The host of the application object and of any window a benchmark builds: boxes get the
// answer set by SetBoxAnswer (pages::kIdOk when none), a request to end is ignored.
shell::TFormHost& Host();
// Null: every box answered OK again.
void SetBoxAnswer(std::function<int(const shell::TMessageBoxRecord&)> answer);

}  // namespace bench
