// The Wine registry backend's cost.
//
// Start: the tool with QUILL_REGISTRY=wine on a prefix seeded from the demo seed (returning
// start, the marker set), spawn to its window's first paint, against the floor of `wine`
// running a trivial Win32 program in the same prefix, spawn to end. The trivial program is
// our helper with its standard input at its end: it starts, finds no request and ends. Both
// are started by quill_start_probe in turns and meet one wineserver that this benchmark keeps
// running (wineserver -p), as it runs while the product or any Wine program is open; the
// figures are medians. The same tool on an SQLite store seeded alike runs in the same turns,
// to show what the backend adds to the window's own start.
//
// Page load: the detail page's load (pages::TPages, no window), the page with the most
// registry reads, on the prefix's registry through the helper and on the SQLite store
// seeded alike. The profile file's part is the same in both (its parse is cached).
//
// Without wine or without the helper (a build without mingw-w64) the figures are left out
// with the reason; the other benchmarks run as ever.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "pages/PageView.h"
#include "pages/Pages.h"
#include "platform/Env.h"
#include "platform/SqliteRegistry.h"
#include "regedit/RegError.h"
#include "regedit/RegImport.h"

extern char** environ;

namespace reg = platform::reg;
namespace fs = std::filesystem;

namespace {

constexpr int kStartRuns = 10;

std::string BinFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t pos = 0; pos <= dirs.size();) {
        std::size_t colon = dirs.find(':', pos);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string candidate = dirs.substr(pos, colon - pos) + "/" + program;
        if (colon > pos && access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = colon + 1;
    }
    return {};
}

struct Wine {
    std::string wine;      // the wine program
    std::string helper;    // quill-reghelper.exe beside the tool's copy
    std::string prefix;
    std::string tool;      // the tool's copy in the installation folder
    std::string probe;
    std::vector<std::string> env;  // the children's environment
    std::vector<std::string> sqliteEnv;  // the same, on an SQLite store seeded alike
    std::string failure;   // why the set-up failed
};
Wine gWine;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

int InPrefix(const std::string& commandLine) {
    const std::string cmd = "env -u DISPLAY WINEPREFIX=" + Quoted(gWine.prefix) +
                            " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' " + commandLine +
                            " </dev/null >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The prefix, the installation and a running wineserver, made at the first Wine benchmark.
bool MakePrefix() {
    const std::string bin = BinFolder();
    const std::string dir = bench::MakeTempFolder("wine");
    if (dir.empty()) return gWine.failure = "no temp folder", false;
    gWine.prefix = dir + "/prefix";
    const std::string installDir = dir + "/QuillTool";
    gWine.tool = installDir + "/quilltool";
    gWine.probe = bin + "/quill_start_probe";
    std::error_code ec;
    fs::create_directories(installDir, ec);
    for (const char* f : {"quilltool", "quill-regedit", "quill-reghelper.exe"})
        fs::copy_file(bin + "/" + f, installDir + "/" + f, ec);
    fs::copy_file(std::string(QUILL_BENCH_SOURCE_DIR) + "/demo/quilltool.ini", installDir + "/quilltool.ini", ec);
    gWine.helper = installDir + "/quill-reghelper.exe";
    if (!fs::exists(gWine.tool) || !fs::exists(gWine.helper) || !fs::exists(installDir + "/quilltool.ini"))
        return gWine.failure = "cannot lay out the installation from " + bin, false;

    InPrefix("wineboot -i");
    InPrefix("wineserver -w");
    if (!fs::exists(gWine.prefix + "/system.reg")) return gWine.failure = "wineboot made no prefix", false;
    InPrefix("wineserver -p");
    if (InPrefix("wine reg import " + Quoted(std::string(QUILL_BENCH_SOURCE_DIR) + "/demo/seed.reg")) != 0 ||
        InPrefix("wine reg add 'HKLM\\Software\\Morvalen\\Software Quillarion\\2.0' /v QL2KMnt /t REG_SZ /d 2.00 /f") != 0)
        return gWine.failure = "cannot seed the prefix with wine reg", false;

    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "QUILL_REGISTRY_DIR" && name != "QT_QPA_PLATFORM" && name != "QUILL_EXIT_AFTER_SHOWN" &&
            name != "WINEPREFIX" && name != "WINEDEBUG" && name != "QUILL_REGISTRY" && name != "DISPLAY")
            gWine.env.push_back(entry);
    }
    gWine.sqliteEnv = gWine.env;
    const std::string store = dir + "/registry";
    {
        regedit::RegError e;
        const auto sqlite = reg::NewSqliteRegistry(store, platform::CodePage::Utf8);
        if (!regedit::ImportFile(*sqlite, std::string(QUILL_BENCH_SOURCE_DIR) + "/demo/seed.reg", &e,
                                 platform::CodePage::Utf8))
            return gWine.failure = "cannot seed the SQLite store: " + regedit::Describe(e), false;
        reg::HKey key = nullptr;
        const std::string marker = "2.00";
        if (sqlite->OpenKey(reg::kLocalMachine, "Software\\Morvalen\\Software Quillarion\\2.0", reg::kKeyAllAccess,
                            &key) != reg::Status::Success ||
            sqlite->SetValue(key, "QL2KMnt", reg::kRegSz, reinterpret_cast<const unsigned char*>(marker.c_str()),
                             static_cast<std::uint32_t>(marker.size() + 1)) != reg::Status::Success)
            return gWine.failure = "cannot set the marker in the SQLite store", false;
        sqlite->CloseKey(key);
    }
    for (const char* e : {"QT_QPA_PLATFORM=offscreen", "QUILL_EXIT_AFTER_SHOWN=1"}) gWine.sqliteEnv.push_back(e);
    gWine.sqliteEnv.push_back("QUILL_REGISTRY_DIR=" + store);
    for (const char* e : {"QUILL_REGISTRY=wine", "QT_QPA_PLATFORM=offscreen", "QUILL_EXIT_AFTER_SHOWN=1",
                          "WINEDEBUG=-all"})
        gWine.env.push_back(e);
    gWine.env.push_back("WINEPREFIX=" + gWine.prefix);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const std::string runtime = dir + "/runtime";
        if (fs::create_directory(runtime, ec)) {
            fs::permissions(runtime, fs::perms::owner_all, ec);
            gWine.env.push_back("XDG_RUNTIME_DIR=" + runtime);
            gWine.sqliteEnv.push_back("XDG_RUNTIME_DIR=" + runtime);
        }
    }
    return true;
}

bool PrefixReady() {
    static const bool ready = MakePrefix();
    return ready;
}

struct Run {
    double shownMs = 0;  // the tool: spawn to its first paint; the floor: spawn to end
    double exitMs = 0;
};

// Starts argv through quill_start_probe; withShown: the program writes its shown time first.
bool RunOnce(const std::vector<std::string>& args, bool withShown, Run* run, std::string* error,
             const std::vector<std::string>& childEnv = gWine.env) {
    pid_t pid = 0;
    int readEnd = -1;
    if (!bench::StartProbe(gWine.probe, args, childEnv, true, &pid, &readEnd, error)) return false;
    std::string shownLine;
    bench::ProbeLine probe;
    long long shown = 0;
    const bool ended =
        bench::FinishProbe(pid, readEnd, !withShown || bench::ReadLine(readEnd, &shownLine), &probe);
    if (!ended || (withShown && std::sscanf(shownLine.c_str(), "%lld", &shown) != 1))
        return *error = args[0] + " did not run and end cleanly", false;
    if (!withShown) shown = probe.end;
    run->shownMs = static_cast<double>(shown - probe.start) / 1e6;
    run->exitMs = static_cast<double>(probe.end - probe.start) / 1e6;
    return true;
}

std::vector<Run> gTool, gFloor, gToolSqlite;

void BM_Start_Wine(benchmark::State& state) {
    if (!PrefixReady()) {
        state.SkipWithError(gWine.failure.c_str());
        return;
    }
    std::string error;
    const std::vector<std::string> tool = {gWine.tool};
    const std::vector<std::string> floor = {FindOnPath("wine"), gWine.helper};
    struct Contender {
        const std::vector<std::string>& args;
        bool withShown;
        const std::vector<std::string>& env;
        std::vector<Run>* samples;
    };
    const Contender contenders[] = {{tool, true, gWine.env, &gTool},
                                    {floor, false, gWine.env, &gFloor},
                                    {tool, true, gWine.sqliteEnv, &gToolSqlite}};
    Run warm;
    bool ok = true;
    for (const Contender& c : contenders) ok = ok && RunOnce(c.args, c.withShown, &warm, &error, c.env);
    int i = 0;
    for (auto _ : state) {
        if (!ok) break;
        // In turns, so that a change of the machine's load meets each.
        for (int k = 0; k < 3 && ok; ++k) {
            const Contender& c = contenders[(i + k) % 3];
            Run run;
            ok = RunOnce(c.args, c.withShown, &run, &error, c.env);
            if (ok) c.samples->push_back(run);
        }
        ++i;
        if (ok) state.SetIterationTime(gTool.back().shownMs / 1000);
    }
    if (!ok) state.SkipWithError(error.c_str());
}

// The page operations' view, without a window: lists and flags only.
class PlainView final : public pages::TPageView {
public:
    std::vector<std::string> Items(pages::TListId list) const override {
        const auto it = items_.find(list);
        return it == items_.end() ? std::vector<std::string>{} : it->second;
    }
    void AppendItems(pages::TListId list, const std::vector<std::string>& more) override {
        items_[list].insert(items_[list].end(), more.begin(), more.end());
    }
    void InsertItem(pages::TListId list, int position, const std::string& item) override {
        items_[list].insert(items_[list].begin() + position, item);
    }
    int ItemIndex(pages::TListId list) const override {
        const auto it = selected_.find(list);
        return it == selected_.end() ? -1 : it->second;
    }
    void SetItemIndex(pages::TListId list, int index) override { selected_[list] = index; }
    int CompareNames(const std::string& a, const std::string& b) const override { return a.compare(b); }
    bool Checked(pages::TCheckId check) const override { return checked_.count(check) && checked_.at(check); }
    void SetChecked(pages::TCheckId check, bool on) override { checked_[check] = on; }
    int ShowMessageBox(const std::string& text, pages::TMsgKind, pages::TMsgButtons) override {
        boxes.push_back(text);
        return pages::kIdOk;
    }
    void Close() override {}
    std::vector<std::string> boxes;

private:
    std::map<pages::TListId, std::vector<std::string>> items_;
    std::map<pages::TListId, int> selected_;
    std::map<pages::TCheckId, bool> checked_;
};

// Counts the registry calls the page operations make.
class CountingRegistry final : public reg::RegistryWrapper {
public:
    using RegistryWrapper::RegistryWrapper;
    int calls = 0;
    reg::Status OpenKey(reg::HKey b, const std::string& s, std::uint32_t a, reg::HKey* r) override {
        ++calls;
        return RegistryWrapper::OpenKey(b, s, a, r);
    }
    reg::Status CreateKey(reg::HKey b, const std::string& s, std::uint32_t a, reg::HKey* r, bool* c) override {
        ++calls;
        return RegistryWrapper::CreateKey(b, s, a, r, c);
    }
    reg::Status CloseKey(reg::HKey k) override {
        ++calls;
        return RegistryWrapper::CloseKey(k);
    }
    reg::Status QueryValue(reg::HKey k, const std::string& n, std::uint32_t* t, unsigned char* d,
                           std::uint32_t* c) override {
        ++calls;
        return RegistryWrapper::QueryValue(k, n, t, d, c);
    }
    reg::Status QueryInfoKey(reg::HKey k, std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::uint32_t* d,
                             std::uint32_t* e) override {
        ++calls;
        return RegistryWrapper::QueryInfoKey(k, a, b, c, d, e);
    }
    reg::Status EnumValues(reg::HKey k, std::vector<reg::Value>* v) override {
        ++calls;
        return RegistryWrapper::EnumValues(k, v);
    }
    reg::Status EnumKey(reg::HKey k, std::uint32_t i, char* n, std::uint32_t* l) override {
        ++calls;
        return RegistryWrapper::EnumKey(k, i, n, l);
    }
};

class CountingEnv final : public platform::EnvWrapper {
public:
    explicit CountingEnv(std::unique_ptr<platform::Env> env)
        : EnvWrapper(*env), env_(std::move(env)), registry_(env_->Registry()) {}
    reg::Registry& Registry() override { return registry_; }
    CountingRegistry& counter() { return registry_; }

private:
    std::unique_ptr<platform::Env> env_;
    CountingRegistry registry_;
};

struct Loaded {
    std::unique_ptr<CountingEnv> env;
    PlainView view;
    std::unique_ptr<pages::TPages> pages;
};
std::unique_ptr<Loaded> gOnWine, gOnSqlite;
std::map<std::string, int> gCalls;  // registry calls of one load, per backend

// The tool's start-up on env, up to the easy page, as the window runs it.
std::unique_ptr<Loaded> StartPages(std::unique_ptr<platform::Env> env, std::string* error) {
    auto l = std::make_unique<Loaded>();
    l->env = std::make_unique<CountingEnv>(std::move(env));
    l->pages = std::make_unique<pages::TPages>(*l->env, l->view);
    if (!l->pages->CheckInstallation()) {
        *error = "start-up failed: " + (l->view.boxes.empty() ? std::string("?") : l->view.boxes.front());
        return nullptr;
    }
    l->pages->LoadProfileFile();
    l->pages->FillCardList();
    return l;
}

platform::EnvOptions Options() {
    platform::EnvOptions o;
    o.acp = platform::CodePage::Utf8;
    o.executablePath = gWine.tool;
    o.starter = [](const std::string&, const std::string&) { return true; };
    return o;
}

void LoadDetail(benchmark::State& state, std::unique_ptr<Loaded>& slot, bool wine) {
    if (!PrefixReady()) {
        state.SkipWithError(gWine.failure.c_str());
        return;
    }
    std::string error;
    if (!slot) {
        platform::EnvOptions o = Options();
        if (wine) {
            o.backend = platform::RegistryBackend::Wine;
            o.winePrefix = gWine.prefix;
            o.wineHelper = gWine.helper;
        } else {
            o.registryDir = bench::MakeTempFolder("wine-sqlite");
            regedit::RegError e;
            const auto store = reg::NewSqliteRegistry(o.registryDir, platform::CodePage::Utf8);
            if (!regedit::ImportFile(*store, std::string(QUILL_BENCH_SOURCE_DIR) + "/demo/seed.reg", &e,
                                     platform::CodePage::Utf8)) {
                state.SkipWithError(("cannot seed the store: " + regedit::Describe(e)).c_str());
                return;
            }
        }
        slot = StartPages(platform::NewPosixEnv(std::move(o)), &error);
        if (!slot) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    CountingRegistry& counter = slot->env->counter();
    for (auto _ : state) {
        counter.calls = 0;
        slot->pages->LoadDetailPage();
    }
    gCalls[wine ? "wine" : "sqlite"] = counter.calls;
    if (!slot->view.boxes.empty()) state.SkipWithError(("a box: " + slot->view.boxes.front()).c_str());
}

void BM_DetailPageLoad_WineHelper(benchmark::State& state) { LoadDetail(state, gOnWine, true); }
void BM_DetailPageLoad_Sqlite(benchmark::State& state) { LoadDetail(state, gOnSqlite, false); }

// Registered only where they can run: without wine the run goes on without them.
const bool kSetUp = bench::AddSetUp([] {
    std::string missing;
    if (FindOnPath("wine").empty() || FindOnPath("wineserver").empty())
        missing = "wine is not installed (Debian wine64)";
    else if (!fs::exists(BinFolder() + "/quill-reghelper.exe"))
        missing = "the Wine helper was not built (Debian mingw-w64 missing at configure time)";
    if (!missing.empty()) {
        std::printf("Wine benchmarks left out: %s\n", missing.c_str());
        return true;
    }
    benchmark::RegisterBenchmark("BM_Start_Wine", BM_Start_Wine)
        ->Iterations(kStartRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // In nanoseconds, the unit bench::MeanNs gives.
    benchmark::RegisterBenchmark("BM_DetailPageLoad_WineHelper", BM_DetailPageLoad_WineHelper);
    benchmark::RegisterBenchmark("BM_DetailPageLoad_Sqlite", BM_DetailPageLoad_Sqlite);
    return true;
});

double Median(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    return bench::Median(std::move(v));
}

const bool kSummary = bench::AddSummary([] {
    if (!gTool.empty()) {
        const double tool = Median(gTool, &Run::shownMs), toolEnd = Median(gTool, &Run::exitMs);
        const double floor = Median(gFloor, &Run::shownMs);
        const double onSqlite = Median(gToolSqlite, &Run::shownMs);
        std::printf("start with the Wine backend (medians of %zu, wineserver running): tool shown %.1f ms, ended "
                    "%.1f ms; wine running a trivial Win32 program %.1f ms; the tool on the SQLite store shown "
                    "%.1f ms\n",
                    gTool.size(), tool, toolEnd, floor, onSqlite);
        bench::ReportRatio("start, Wine backend: spawn to shown / wine trivial program", tool / floor, 1.5);
        bench::ReportRatio("start, Wine backend: spawn to end / wine trivial program", toolEnd / floor, 0);
        // What the backend adds to the window's own start.
        bench::ReportRatio("start, Wine backend: spawn to shown / on the SQLite store", tool / onSqlite, 0);
    }
    const double wine = bench::MeanNs("BM_DetailPageLoad_WineHelper");
    const double sqlite = bench::MeanNs("BM_DetailPageLoad_Sqlite");
    if (wine > 0 && sqlite > 0) {
        std::printf("detail page load: %.0f us through the Wine helper (%d registry calls), %.0f us on the SQLite "
                    "store (%d calls)\n",
                    wine / 1000, gCalls["wine"], sqlite / 1000, gCalls["sqlite"]);
        bench::ReportRatio("detail page load's registry calls, Wine helper / SQLite store", wine / sqlite, 0);
    }
});

// The helper goes with its Env, then the wineserver this benchmark kept running.
const bool kCleanUp = bench::AddCleanUp([] {
    gOnWine.reset();
    gOnSqlite.reset();
    if (!gWine.prefix.empty()) InPrefix("wineserver -k");
});

}  // namespace
