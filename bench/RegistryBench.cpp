// Cost of one open + read + write of a value in a small store (10^3 values) and in a big one
// (10^6 values), measured in one run; the ratio big / small is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <unistd.h>

#include "platform/RegistryStore.h"

namespace reg = platform::reg;

namespace {

constexpr int kValuesPerKey = 100;
const std::string kTargetKey = "Software\\Bench\\K00005";
const std::string kTargetValue = "V050";

std::string KeyName(int k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "K%05d", k);
    return buf;
}

// Fills root with keys x kValuesPerKey DWORD values, in one transaction.
bool Fill(reg::HKey root, int keys) {
    return reg::Transaction(root, [&] {
        for (int k = 0; k < keys; ++k) {
            reg::HKey key = nullptr;
            if (reg::CreateKey(root, "Software\\Bench\\" + KeyName(k), reg::KEY_ALL_ACCESS, &key) !=
                reg::Status::Success)
                return false;
            for (int v = 0; v < kValuesPerKey; ++v) {
                char name[16];
                std::snprintf(name, sizeof name, "V%03d", v);
                const std::uint32_t n = static_cast<std::uint32_t>(k * kValuesPerKey + v);
                if (reg::SetValue(key, name, reg::REG_DWORD, reinterpret_cast<const unsigned char*>(&n),
                                  4) != reg::Status::Success)
                    return false;
            }
            reg::CloseKey(key);
        }
        return true;
    }) == reg::Status::Success;
}

void OpenReadWrite(benchmark::State& state, reg::HKey root) {
    for (auto _ : state) {
        reg::HKey key = nullptr;
        if (reg::OpenKey(root, kTargetKey, reg::KEY_ALL_ACCESS, &key) != reg::Status::Success) {
            state.SkipWithError("open failed");
            break;
        }
        std::uint32_t n = 0, size = 4, type = 0;
        if (reg::QueryValue(key, kTargetValue, &type, reinterpret_cast<unsigned char*>(&n), &size) !=
            reg::Status::Success) {
            state.SkipWithError("read failed");
            break;
        }
        ++n;
        if (reg::SetValue(key, kTargetValue, reg::REG_DWORD, reinterpret_cast<const unsigned char*>(&n), 4) !=
            reg::Status::Success) {
            state.SkipWithError("write failed");
            break;
        }
        reg::CloseKey(key);
        benchmark::DoNotOptimize(n);
    }
}

// The small store is HKEY_CURRENT_USER's file, the big one HKEY_LOCAL_MACHINE's.
void BM_OpenReadWrite_1e3Values(benchmark::State& state) { OpenReadWrite(state, reg::HKEY_CURRENT_USER_); }
void BM_OpenReadWrite_1e6Values(benchmark::State& state) { OpenReadWrite(state, reg::HKEY_LOCAL_MACHINE_); }
BENCHMARK(BM_OpenReadWrite_1e3Values);
BENCHMARK(BM_OpenReadWrite_1e6Values);

// Console output as usual, and the mean time per iteration of each benchmark kept.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        // Repetitions: their mean, also when only aggregates are reported.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") {
                times_[run.run_name.function_name] = {run.GetAdjustedRealTime(), 1};
                means_.insert(run.run_name.function_name);
            } else if (run.run_type == Run::RT_Iteration && !means_.count(run.run_name.function_name)) {
                auto& [sum, count] = times_[run.run_name.function_name];
                sum += run.GetAdjustedRealTime();
                ++count;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Mean(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
    }

private:
    std::map<std::string, std::pair<double, int>> times_;
    std::set<std::string> means_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string tmpl = (std::filesystem::temp_directory_path() / "quillbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a temp folder\n");
        return 1;
    }
    setenv("QUILL_REGISTRY_DIR", tmpl.c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    const bool filled = Fill(reg::HKEY_CURRENT_USER_, 1000 / kValuesPerKey) &&
                        Fill(reg::HKEY_LOCAL_MACHINE_, 1000000 / kValuesPerKey);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int rc = 0;
    if (!filled) {
        std::fprintf(stderr, "filling the stores failed\n");
        rc = 1;
    } else {
        std::printf("stores filled (10^3 and 10^6 values) in %.1f s\n", seconds);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double small = reporter.Mean("BM_OpenReadWrite_1e3Values");
        const double big = reporter.Mean("BM_OpenReadWrite_1e6Values");
        if (small > 0 && big > 0)
            std::printf("ratio open+read+write 10^6 values / 10^3 values: %.2f (goal <= 2)\n", big / small);
    }
    reg::CloseAll();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    benchmark::Shutdown();
    return rc;
}
