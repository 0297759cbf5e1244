// The one main of quill_bench: the application object (the window benchmarks need it),
// the set-ups of the benchmark files, one run of every benchmark, their summaries, then the
// table of every ratio with its goal.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "pages/PageView.h"
#include "shell/Application.h"
#include "shell/MainForm.h"

namespace bench {

namespace {

// One row of the table PrintRatios draws at the end: a goal of 0 or less prints "-" with no
// verdict, and second is printed only when above 0.
struct Ratio {
    std::string figure;
    double ratio = 0;
    double goal = 0;
    double second = 0;  // against the figure's second floor; 0: none
};

// Filled by the benchmark files' static initialisers through the Add functions and ReportRatio.
// main runs setUps, then summaries, then cleanUps, and then removes each folder in folders.
struct Hooks {
    std::vector<std::function<bool()>> setUps;
    std::vector<std::function<void()>> summaries;
    std::vector<std::function<void()>> cleanUps;
    std::vector<std::string> folders;
    std::vector<Ratio> ratios;
};

// Built on first use: the benchmark files add to it from their static initialisers.
Hooks& TheHooks() {
    // A function-local static is built on the first call. So it already exists when another file's
    // static initialiser adds to it, whatever order the files are initialised in.
    static Hooks hooks;
    return hooks;
}

// Console output as usual, and the mean time per iteration of each benchmark kept.
class MeanReporter : public benchmark::ConsoleReporter {
public:
    // A terminal gets the reporter's defaults; piped output gets tabular columns.
    MeanReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        // Repetitions: their mean, also when only aggregates are reported.
        for (const Run& run : runs) {
            // A failed run's time is not kept, and failed_ makes main return 1.
            if (run.error_occurred) {
                failed_ = true;
                continue;
            }
            // A "mean" aggregate replaces any sum gathered so far and is stored with count 1, so
            // Mean returns it unchanged. Its name in means_ stops later iteration runs from adding
            // to it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") {
                times_[run.run_name.function_name] = {run.GetAdjustedRealTime(), 1};
                means_.insert(run.run_name.function_name);
            } else if (run.run_type == Run::RT_Iteration && !means_.count(run.run_name.function_name)) {
                // Without an aggregate, each repetition is summed; for example, 10, 12 and 14 ns
                // give {36, 3} and a Mean of 12.
                auto& [sum, count] = times_[run.run_name.function_name];
                sum += run.GetAdjustedRealTime();
                ++count;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Mean(const std::string& name) const {
        const auto it = times_.find(name);
        // An unknown name or a zero count gives 0, which the summaries read as "did not run".
        return it == times_.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
    }
    bool Failed() const { return failed_; }

private:
    std::map<std::string, std::pair<double, int>> times_;
    std::set<std::string> means_;
    bool failed_ = false;
};

// Points at main's reporter only while the benchmarks and summaries run, so MeanNs returns 0
// before and after.
MeanReporter* gReporter = nullptr;

class BenchHost final : public shell::TFormHost {
public:
    int ShowMessageBox(QWidget*, const shell::TMessageBoxRecord& box, platform::CodePage) override {
        // With no answer set, every box is answered OK.
        return answer ? answer(box) : pages::kIdOk;
    }
    void ShowFailureBox(const std::string& acpText, platform::CodePage) override {
        std::fprintf(stderr, "failure box: %s\n", acpText.c_str());
    }
    // Ignored, so a window asking to end does not stop the run.
    void RequestEnd() override {}

    std::function<int(const shell::TMessageBoxRecord&)> answer;
};

BenchHost& TheHost() {
    static BenchHost host;
    return host;
}

void PrintRatios(const std::vector<Ratio>& ratios) {
    if (ratios.empty()) return;
    // At least 6 wide, so the "figure" heading fits.
    std::size_t width = 6;
    for (const Ratio& r : ratios) width = std::max(width, r.figure.size());
    const int w = static_cast<int>(width);
    std::printf("\n%-*s  %8s  %8s  %-6s  %s\n", w, "figure", "ratio", "goal", "", "2nd floor");
    std::printf("%s\n", std::string(width + 45, '-').c_str());
    for (const Ratio& r : ratios) {
        char second[32] = "";
        if (r.second > 0) std::snprintf(second, sizeof second, "%8.2f", r.second);
        // The goal is printed after "<= "; for example, ratio 0.42 against goal 0.5 prints "met",
        // and 0.60 prints "MISSED".
        if (r.goal > 0)
            std::printf("%-*s  %8.2f  %5s%.1f  %-6s  %s\n", w, r.figure.c_str(), r.ratio, "<= ", r.goal,
                        r.ratio <= r.goal ? "met" : "MISSED", second);
        else
            std::printf("%-*s  %8.2f  %8s  %-6s  %s\n", w, r.figure.c_str(), r.ratio, "-", "", second);
    }
    std::fflush(stdout);
}

}  // namespace

bool AddSetUp(std::function<bool()> setUp) {
    TheHooks().setUps.push_back(std::move(setUp));
    return true;
}

bool AddSummary(std::function<void()> summary) {
    TheHooks().summaries.push_back(std::move(summary));
    return true;
}

bool AddCleanUp(std::function<void()> cleanUp) {
    TheHooks().cleanUps.push_back(std::move(cleanUp));
    return true;
}

void ReportRatio(const std::string& figure, double ratio, double goal, double second) {
    TheHooks().ratios.push_back({figure, ratio, goal, second});
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For {3,1,2}, sorting gives 1,2,3 and the median is values[1] = 2. For {4,1,3,2}, it is
    // (2+3)/2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MeanNs(const std::string& name) { return gReporter ? gReporter->Mean(name) : 0.0; }

std::string MakeTempFolder(const std::string& tag) {
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer. An empty string on failure
    // means nothing is recorded for removal.
    std::string tmpl = (std::filesystem::temp_directory_path() / ("quillbench-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return std::string();
    TheHooks().folders.push_back(tmpl);
    return tmpl;
}

bool ReadLine(int fd, std::string* line) {
    line->clear();
    char c;
    while (true) {
        const ssize_t n = read(fd, &c, 1);
        // A read interrupted by a signal is retried rather than taken as the end.
        if (n < 0 && errno == EINTR) continue;
        // At end of file or on error, a last line without '\n' still counts as read.
        if (n <= 0) return !line->empty();
        if (c == '\n') return true;
        *line += c;
    }
}

bool StartProbe(const std::string& probe, const std::vector<std::string>& args, std::vector<std::string> env,
                bool quiet, pid_t* pid, int* readEnd, std::string* error) {
    int out[2];
    // Both ends close on exec. The dup2 onto stdout gives the probe its own inheritable copy of
    // the write end.
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> envp;
    // env is taken by value so its strings can be handed to posix_spawn as non-const char*. Both
    // envp and argv end with a null pointer.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv[0] is the probe's path, followed by args.
    std::vector<std::string> argStrings = {probe};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(pid, probe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that reads see the end of file once the probe exits.
    close(out[1]);
    // posix_spawn returns the error number instead of setting errno, so rc goes to strerror.
    if (rc != 0) {
        close(out[0]);
        *error = "cannot start " + probe + ": " + std::strerror(rc);
        return false;
    }
    *readEnd = out[0];
    return true;
}

bool FinishProbe(pid_t pid, int readEnd, bool earlierLinesRead, ProbeLine* line) {
    std::string text;
    // When earlier lines were not read, this line is not read either. The pipe is still closed and
    // the probe still waited for, so no child is left behind.
    const bool read = earlierLinesRead && ReadLine(readEnd, &text);
    close(readEnd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int childStatus = -1;
    // The line must carry four numbers: start, end, the program's wait status as the probe saw it,
    // and peak memory. Both the probe's own exit and that status must be a normal exit with 0.
    return read &&
           std::sscanf(text.c_str(), "%lld %lld %d %lld", &line->start, &line->end, &childStatus, &line->maxRssKiB) ==
               4 &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0 && WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
}

std::unique_ptr<platform::Env> NewEnv(const std::string& registryDir) {
    platform::EnvOptions options;
    options.registryDir = registryDir;
    options.acp = platform::CodePage::Utf8;
    return platform::NewPosixEnv(std::move(options));
}

shell::TFormHost& Host() { return TheHost(); }

void SetBoxAnswer(std::function<int(const shell::TMessageBoxRecord&)> answer) { TheHost().answer = std::move(answer); }

}  // namespace bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Headless unless told otherwise: the window benchmarks need no screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The application object is created before the set-ups, since they build windows.
    shell::TApplication app(argc, argv, platform::CodePage::Utf8, bench::Host());
    shell::InitApplication(app);

    bench::Hooks& hooks = bench::TheHooks();
    int rc = 0;
    bool ready = true;
    // The first set-up that fails stops the rest and no benchmark runs. The clean-ups and folder
    // removal below still happen.
    for (const auto& setUp : hooks.setUps) {
        if (!setUp()) {
            ready = false;
            break;
        }
    }
    if (!ready) {
        rc = 1;
    } else {
        bench::MeanReporter reporter;
        // The reporter lives only in this block, so gReporter is cleared before it goes.
        bench::gReporter = &reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (const auto& summary : hooks.summaries) summary();
        PrintRatios(hooks.ratios);
        if (reporter.Failed()) rc = 1;
        bench::gReporter = nullptr;
    }
    // The benchmarks close their stores here, before their folders go.
    for (const auto& cleanUp : hooks.cleanUps) cleanUp();
    for (const std::string& folder : hooks.folders) {
        std::error_code ec;
        // The error_code form keeps a folder that cannot be removed from throwing; the remaining
        // folders are still tried.
        std::filesystem::remove_all(folder, ec);
    }
    benchmark::Shutdown();
    return rc;
}
