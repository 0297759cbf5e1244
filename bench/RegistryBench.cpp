// Cost of one open + read + write of a value in a small store (10^3 values) and in a big one
// (10^6 values), measured in one run; the ratio big / small goes to the final table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/SqliteRegistry.h"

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
bool Fill(reg::Registry& r, reg::HKey root, int keys) {
    return r.Transaction(root, [&] {
        for (int k = 0; k < keys; ++k) {
            reg::HKey key = nullptr;
            if (r.CreateKey(root, "Software\\Bench\\" + KeyName(k), reg::kKeyAllAccess, &key) !=
                reg::Status::Success)
                return false;
            for (int v = 0; v < kValuesPerKey; ++v) {
                char name[16];
                std::snprintf(name, sizeof name, "V%03d", v);
                const std::uint32_t n = static_cast<std::uint32_t>(k * kValuesPerKey + v);
                if (r.SetValue(key, name, reg::kRegDword, reinterpret_cast<const unsigned char*>(&n), 4) !=
                    reg::Status::Success)
                    return false;
            }
            r.CloseKey(key);
        }
        return true;
    }) == reg::Status::Success;
}

// The stores are filled at their first use, so that a run that leaves these benchmarks out
// does not wait for it.
std::unique_ptr<reg::Registry> gStore;
double gFillSeconds = 0;

bool StoresReady() {
    static const bool filled = [] {
        const std::string dir = bench::MakeTempFolder("registry");
        if (dir.empty()) return false;
        gStore = reg::NewSqliteRegistry(dir, platform::CodePage::Utf8);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Fill(*gStore, reg::kCurrentUser, 1000 / kValuesPerKey) &&
                        Fill(*gStore, reg::kLocalMachine, 1000000 / kValuesPerKey);
        gFillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return ok;
    }();
    return filled;
}

// The store goes before its folder.
const bool kCleanUp = bench::AddCleanUp([] { gStore.reset(); });

void OpenReadWrite(benchmark::State& state, reg::HKey root) {
    if (!StoresReady()) {
        state.SkipWithError("filling the stores failed");
        return;
    }
    reg::Registry& r = *gStore;
    for (auto _ : state) {
        reg::HKey key = nullptr;
        if (r.OpenKey(root, kTargetKey, reg::kKeyAllAccess, &key) != reg::Status::Success) {
            state.SkipWithError("open failed");
            break;
        }
        std::uint32_t n = 0, size = 4, type = 0;
        if (r.QueryValue(key, kTargetValue, &type, reinterpret_cast<unsigned char*>(&n), &size) !=
            reg::Status::Success) {
            state.SkipWithError("read failed");
            break;
        }
        ++n;
        if (r.SetValue(key, kTargetValue, reg::kRegDword, reinterpret_cast<const unsigned char*>(&n), 4) !=
            reg::Status::Success) {
            state.SkipWithError("write failed");
            break;
        }
        r.CloseKey(key);
        benchmark::DoNotOptimize(n);
    }
}

// The small store is HKEY_CURRENT_USER's file, the big one HKEY_LOCAL_MACHINE's.
void BM_OpenReadWrite_1e3Values(benchmark::State& state) { OpenReadWrite(state, reg::kCurrentUser); }
void BM_OpenReadWrite_1e6Values(benchmark::State& state) { OpenReadWrite(state, reg::kLocalMachine); }
BENCHMARK(BM_OpenReadWrite_1e3Values);
BENCHMARK(BM_OpenReadWrite_1e6Values);

const bool kSummary = bench::AddSummary([] {
    if (gFillSeconds > 0) std::printf("stores filled (10^3 and 10^6 values) in %.1f s\n", gFillSeconds);
    const double small = bench::MeanNs("BM_OpenReadWrite_1e3Values");
    const double big = bench::MeanNs("BM_OpenReadWrite_1e6Values");
    if (small > 0 && big > 0) {
        std::printf("open+read+write of a value: %.1f us among 10^3 values, %.1f us among 10^6\n", small / 1000,
                    big / 1000);
        bench::ReportRatio("registry open+read+write, 10^6 / 10^3 values", big / small, 2);
    }
});

}  // namespace
