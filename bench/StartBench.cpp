// The tool's start against the floor of a minimal Qt program that shows a window of the
// same size with one label of Japanese text in the tool's font (quill_minimal_window
// --label): what any window that draws a text of the tool costs. The same program's empty
// window is a second floor, printed beside. A third, quill_easy_page_window, shows the easy
// page's controls as the tool sets them up, without the registry, the profile file or the
// other pages' controls: what drawing that page costs, apart from the tool's own work. All
// are measured alike: the process is started
// (by quill_start_probe), writes the monotonic clock once its window's first paint is
// done, and ends (QUILL_EXIT_AFTER_SHOWN). Per run: spawn to shown, spawn to end, and the
// peak memory of the process (ru_maxrss from wait4). The programs take turns, so that a
// change of the machine's load meets each; the figures are medians.
//
// Under the offscreen platform always; on a real X display too when DISPLAY names one:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" quill_bench
// (-noreset: an X server that resets when its last client leaves refuses the connections
// made meanwhile, and the tool's display check is such a last client.)
//
// The tool runs on a demo installation in a temp folder: a copy of the programs beside the
// demo profile file, and a registry seeded from the demo seed. Returning start: the
// first-run marker is set, nothing is exported. First run: the marker is removed before
// each run, so the tool starts the registry editor's export (not waited for by the tool;
// the benchmark waits for it between runs).
//
// The registry editor's silent import of a big file (10^6 values) is measured the same
// way: its peak memory above that of importing a file of one value, against the file's size.
#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "pages/PageKeys.h"
#include "platform/SqliteRegistry.h"
#include "regedit/RegError.h"
#include "regedit/RegImport.h"

extern char** environ;

namespace reg = platform::reg;
namespace fs = std::filesystem;
using pages::kFirstRunMarker;
using pages::kFirstRunMarkerText;
using pages::kSettingsKey;

namespace {

// The installation's store and the demo seed are UTF-8.
constexpr platform::CodePage kCodePage = platform::CodePage::Utf8;

constexpr int kRuns = 20;

struct Run {
    double shownMs = 0;  // spawn to the end of the first paint
    double exitMs = 0;   // spawn to the end of the process
    double maxRssMiB = 0;
};

struct Samples {
    std::vector<Run> tool;
    std::vector<Run> minimal;  // the empty window
    std::vector<Run> label;    // the window with one label of Japanese text: the floor
    std::vector<Run> easyPage;  // the easy page's controls alone
};
Samples gReturning;
Samples gFirstRun;
Samples gReturningX11;

struct Installation {
    std::string tool;         // the tool's copy in the installation folder
    std::string regedit;      // the registry editor's copy beside it
    std::string minimal;      // quill_minimal_window where the build put it
    std::string easyPage;     // quill_easy_page_window likewise
    std::string probe;        // quill_start_probe, which starts either
    std::string registryDir;  // the installation's registry
    std::string backupFile;
    std::vector<std::string> env;  // the children's environment
};
Installation gInstall;

std::string BinFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

std::string SettingsKeyPath() { return std::string(kSettingsKey + 1); }  // without the root's backslash

// The first-run marker present (returning start) or not (first run).
bool SetFirstRunMarker(bool present) {
    // A store object for this change only: the children open the store themselves, and
    // this process keeps nothing open meanwhile.
    const auto store = reg::NewSqliteRegistry(gInstall.registryDir, kCodePage);
    reg::HKey key = nullptr;
    if (store->OpenKey(reg::kLocalMachine, SettingsKeyPath(), reg::kKeyAllAccess, &key) != reg::Status::Success)
        return false;
    reg::Status st;
    if (present) {
        const std::string text = kFirstRunMarkerText;
        st = store->SetValue(key, kFirstRunMarker, reg::kRegSz, reinterpret_cast<const unsigned char*>(text.c_str()),
                             static_cast<std::uint32_t>(text.size() + 1));
    } else {
        st = store->DeleteValue(key, kFirstRunMarker);
        if (st == reg::Status::FileNotFound) st = reg::Status::Success;
    }
    store->CloseKey(key);
    return st == reg::Status::Success;
}

bool Install() {
    const std::string bin = BinFolder();
    const std::string dir = bench::MakeTempFolder("start");
    if (bin.empty() || dir.empty()) return false;
    const std::string installDir = dir + "/QuillTool";
    gInstall.tool = installDir + "/quilltool";
    gInstall.regedit = installDir + "/quill-regedit";
    gInstall.minimal = bin + "/quill_minimal_window";
    gInstall.easyPage = bin + "/quill_easy_page_window";
    gInstall.probe = bin + "/quill_start_probe";
    gInstall.registryDir = dir + "/registry";
    gInstall.backupFile = installDir + "/quilltool.reg";
    std::error_code ec;
    fs::create_directories(installDir, ec);
    fs::create_directories(gInstall.registryDir, ec);
    for (const char* program : {"quilltool", "quill-regedit"})
        fs::copy_file(bin + "/" + program, installDir + "/" + program, ec);
    fs::copy_file(std::string(QUILL_BENCH_SOURCE_DIR) + "/demo/quilltool.ini", installDir + "/quilltool.ini", ec);
    if (ec || access(gInstall.minimal.c_str(), X_OK) != 0 || access(gInstall.easyPage.c_str(), X_OK) != 0 ||
        access(gInstall.probe.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "start: cannot lay out the installation from %s\n", bin.c_str());
        return false;
    }
    regedit::RegError error;
    bool seeded = false;
    {
        const auto store = reg::NewSqliteRegistry(gInstall.registryDir, kCodePage);
        seeded = regedit::ImportFile(*store, std::string(QUILL_BENCH_SOURCE_DIR) + "/demo/seed.reg", &error, kCodePage);
    }
    if (!seeded) {
        std::fprintf(stderr, "start: cannot seed the registry: %s\n", regedit::Describe(error).c_str());
        return false;
    }
    if (!SetFirstRunMarker(true)) return false;

    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "QUILL_REGISTRY_DIR" && name != "QT_QPA_PLATFORM" && name != "QUILL_EXIT_AFTER_SHOWN")
            gInstall.env.push_back(entry);
    }
    gInstall.env.push_back("QUILL_REGISTRY_DIR=" + gInstall.registryDir);
    gInstall.env.push_back("QUILL_EXIT_AFTER_SHOWN=1");
    // Without one, Qt warns on every start.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const std::string runtime = dir + "/runtime";
        if (mkdir(runtime.c_str(), 0700) == 0) gInstall.env.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    return true;
}

bool Ready() {
    static const bool ready = Install();
    return ready;
}

// Starts program through quill_start_probe: its shown time from the program, its start and
// end and peak memory from the probe.
// The platform plugin of the children: "offscreen" or "xcb".
std::string gPlatform = "offscreen";

bool RunOnce(const std::string& program, const std::string& argument, Run* run, std::string* error) {
    std::vector<std::string> env = gInstall.env;
    env.push_back("QT_QPA_PLATFORM=" + gPlatform);
    std::vector<std::string> args = {program};
    if (!argument.empty()) args.push_back(argument);
    pid_t pid = 0;
    int readEnd = -1;
    if (!bench::StartProbe(gInstall.probe, args, std::move(env), false, &pid, &readEnd, error)) return false;
    // Two lines: the program's, then the probe's. Not up to the end of the pipe, which a
    // program the tool starts may still hold.
    std::string shownLine;
    bench::ProbeLine probe;
    const bool ended = bench::FinishProbe(pid, readEnd, bench::ReadLine(readEnd, &shownLine), &probe);
    long long shown = 0;
    if (!ended || std::sscanf(shownLine.c_str(), "%lld", &shown) != 1 || shown < probe.start || probe.end < shown) {
        *error = program + " did not report its window shown and end cleanly";
        return false;
    }
    run->shownMs = static_cast<double>(shown - probe.start) / 1e6;
    run->exitMs = static_cast<double>(probe.end - probe.start) / 1e6;
    run->maxRssMiB = static_cast<double>(probe.maxRssKiB) / 1024.0;
    return true;
}

// What the tool left running (the first run's export) ends before the next run starts:
// this process adopts it as the tool's parent would, and waits for it.
void WaitForOrphans() {
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

// Each iteration starts the tool and the references once, in a turning order.
void StartAll(benchmark::State& state, Samples& samples, bool firstRun, bool label, const char* platform) {
    gPlatform = platform;
    if (!Ready() || !SetFirstRunMarker(true)) {
        state.SkipWithError("the demo installation could not be made");
        return;
    }
    if (firstRun) prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string error;
    auto runTool = [&](Run* run) {
        if (firstRun) {
            std::error_code ec;
            fs::remove(gInstall.backupFile, ec);
            if (!SetFirstRunMarker(false)) {
                error = "cannot remove the first-run marker";
                return false;
            }
        }
        const bool ok = RunOnce(gInstall.tool, "", run, &error);
        if (firstRun) WaitForOrphans();
        return ok;
    };
    struct Contender {
        std::function<bool(Run*)> run;
        std::vector<Run>* samples;
    };
    std::vector<Contender> contenders = {
        {runTool, &samples.tool},
        {[&](Run* run) { return RunOnce(gInstall.minimal, "", run, &error); }, &samples.minimal},
    };
    if (label) {
        contenders.push_back({[&](Run* run) { return RunOnce(gInstall.minimal, "--label", run, &error); },
                              &samples.label});
        contenders.push_back({[&](Run* run) { return RunOnce(gInstall.easyPage, "", run, &error); },
                              &samples.easyPage});
    }
    // One unmeasured start of each: the programs and libraries come into the page cache.
    bool ok = true;
    for (const Contender& c : contenders) {
        Run warm;
        ok = ok && c.run(&warm);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        if (!ok) break;
        Run tool;
        for (std::size_t k = 0; k < contenders.size() && ok; ++k) {
            const Contender& c = contenders[(i + k) % contenders.size()];
            Run run;
            ok = c.run(&run);
            if (ok) c.samples->push_back(run);
            if (c.samples == &samples.tool) tool = run;
        }
        ++i;
        state.SetIterationTime(tool.shownMs / 1000);
    }
    if (firstRun) {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        if (ok && !fs::exists(gInstall.backupFile)) {
            ok = false;
            error = "the first run made no backup";
        }
    }
    if (!ok) state.SkipWithError(error.c_str());
    SetFirstRunMarker(true);
}

// The iteration time is the tool's spawn-to-shown time; the summary compares medians.
void BM_Start_Returning(benchmark::State& state) { StartAll(state, gReturning, false, true, "offscreen"); }
void BM_Start_FirstRun(benchmark::State& state) { StartAll(state, gFirstRun, true, false, "offscreen"); }
void BM_Start_Returning_X11(benchmark::State& state) { StartAll(state, gReturningX11, false, true, "xcb"); }
BENCHMARK(BM_Start_Returning)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start_FirstRun)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool kX11 = [] {
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
        BENCHMARK(BM_Start_Returning_X11)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    return true;
}();

// ---- the registry editor's silent import ----------------------------------------------

constexpr int kImportValues = 1000000;
constexpr int kImportRuns = 3;

struct ImportSamples {
    std::vector<Run> big;   // the file of kImportValues values
    std::vector<Run> idle;  // a file of one value: the program's own peak
    double fileMiB = 0;
};
ImportSamples gImport;

// REGEDIT4 as an export writes it: 10^4 keys of 100 values, numbers and texts in turn.
bool WriteImportFile(const std::string& path, int values) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs("REGEDIT4\r\n", f);
    for (int v = 0; v < values; ++v) {
        if (v % 100 == 0) std::fprintf(f, "\r\n[HKEY_LOCAL_MACHINE\\Software\\Bench\\Key%05d]\r\n", v / 100);
        if (v % 2) std::fprintf(f, "\"V%03d\"=dword:%08x\r\n", v % 100, v);
        else std::fprintf(f, "\"S%03d\"=\"Quill bench text %08d\"\r\n", v % 100, v);
    }
    std::fputs("\r\n", f);
    return std::fclose(f) == 0;
}

// quill-regedit /S file into a store of its own, through quill_start_probe.
bool ImportOnce(const std::string& file, Run* run, std::string* error) {
    const std::string store = bench::MakeTempFolder("import-store");
    if (store.empty()) {
        *error = "cannot make the import's store";
        return false;
    }
    std::vector<std::string> env;
    for (const std::string& e : gInstall.env)
        if (e.rfind("QUILL_REGISTRY_DIR=", 0) != 0) env.push_back(e);
    env.push_back("QUILL_REGISTRY_DIR=" + store);
    pid_t pid = 0;
    int readEnd = -1;
    if (!bench::StartProbe(gInstall.probe, {gInstall.regedit, "/S", file}, std::move(env), false, &pid, &readEnd,
                           error))
        return false;
    bench::ProbeLine probe;
    if (!bench::FinishProbe(pid, readEnd, true, &probe)) {
        *error = "quill-regedit /S " + file + " failed";
        return false;
    }
    run->exitMs = static_cast<double>(probe.end - probe.start) / 1e6;
    run->maxRssMiB = static_cast<double>(probe.maxRssKiB) / 1024.0;
    std::error_code ec;
    fs::remove_all(store, ec);
    return true;
}

// The iteration time is the big import's.
void BM_RegeditImport_1e6Values(benchmark::State& state) {
    const std::string dir = Ready() ? bench::MakeTempFolder("import") : std::string();
    const std::string big = dir + "/big.reg", idle = dir + "/idle.reg";
    if (dir.empty() || !WriteImportFile(big, kImportValues) || !WriteImportFile(idle, 1)) {
        state.SkipWithError("cannot write the files to import");
        return;
    }
    std::error_code ec;
    gImport.fileMiB = static_cast<double>(fs::file_size(big, ec)) / (1024.0 * 1024.0);
    std::string error;
    bool ok = true;
    for (auto _ : state) {
        Run run, idleRun;
        ok = ImportOnce(idle, &idleRun, &error) && ImportOnce(big, &run, &error);
        if (!ok) break;
        gImport.idle.push_back(idleRun);
        gImport.big.push_back(run);
        state.SetIterationTime(run.exitMs / 1000);
    }
    if (!ok) state.SkipWithError(error.c_str());
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_RegeditImport_1e6Values)->Iterations(kImportRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    return bench::Median(std::move(v));
}

void Summarize(const char* what, const Samples& s, bool goals, bool memory) {
    if (s.tool.empty() || s.minimal.empty()) return;
    const double toolShown = Median(s.tool, &Run::shownMs), minShown = Median(s.minimal, &Run::shownMs);
    const double toolExit = Median(s.tool, &Run::exitMs), minExit = Median(s.minimal, &Run::exitMs);
    const double toolRss = Median(s.tool, &Run::maxRssMiB), minRss = Median(s.minimal, &Run::maxRssMiB);
    std::printf("start, %s (medians of %zu): tool shown %.1f ms, ended %.1f ms, peak %.1f MiB; "
                "empty window shown %.1f ms, ended %.1f ms, peak %.1f MiB\n",
                what, s.tool.size(), toolShown, toolExit, toolRss, minShown, minExit, minRss);
    const std::string name = std::string("start, ") + what + ": ";
    if (s.label.empty()) {
        bench::ReportRatio(name + "spawn to shown / empty window", toolShown / minShown, 0);
        return;
    }
    const double labelShown = Median(s.label, &Run::shownMs), labelExit = Median(s.label, &Run::exitMs);
    const double labelRss = Median(s.label, &Run::maxRssMiB);
    std::printf("  window with one label of Japanese text (the floor): shown %.1f ms, ended %.1f ms, peak %.1f MiB\n",
                labelShown, labelExit, labelRss);
    bench::ReportRatio(name + "spawn to shown / one-label window", toolShown / labelShown, goals ? 1.2 : 0,
                       toolShown / minShown);
    bench::ReportRatio(name + "spawn to end / one-label window", toolExit / labelExit, 0, toolExit / minExit);
    if (memory)
        bench::ReportRatio(name + "peak memory / one-label window", toolRss / labelRss, goals ? 1.1 : 0,
                           toolRss / minRss);
    if (s.easyPage.empty()) return;
    const double pageShown = Median(s.easyPage, &Run::shownMs), pageRss = Median(s.easyPage, &Run::maxRssMiB);
    std::printf("  the easy page's controls alone (no registry, profile file or other pages): shown %.1f ms, "
                "peak %.1f MiB\n",
                pageShown, pageRss);
    bench::ReportRatio(name + "easy page alone, shown / one-label window", pageShown / labelShown, 0);
    if (memory) bench::ReportRatio(name + "easy page alone, peak memory / one-label window", pageRss / labelRss, 0);
}

const bool kSummary = bench::AddSummary([] {
    Summarize("returning", gReturning, true, true);
    Summarize("returning, X display", gReturningX11, true, true);
    Summarize("first run", gFirstRun, false, false);
    if (!gImport.big.empty()) {
        const double big = Median(gImport.big, &Run::maxRssMiB), idle = Median(gImport.idle, &Run::maxRssMiB);
        std::printf("quill-regedit /S of %d values (%.1f MiB): %.0f ms, peak %.1f MiB; of one value: peak %.1f MiB\n",
                    kImportValues, gImport.fileMiB, Median(gImport.big, &Run::exitMs), big, idle);
        bench::ReportRatio("regedit /S 10^6 values: peak memory above idle / file size", (big - idle) / gImport.fileMiB,
                           2);
    }
});

}  // namespace
