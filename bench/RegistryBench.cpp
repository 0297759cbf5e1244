// Cost of one open + read + write of a value in a small store (10^3 values) and in a big one
// (10^6 values), measured in one run; the ratio big / small goes to the final table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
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

// The stores are filled at their first use, so that a run that leaves these benchmarks out
// does not wait for it.
std::string gStoreDir;
double gFillSeconds = 0;

bool StoresReady() {
    static const bool filled = [] {
        gStoreDir = bench::MakeTempFolder("registry");
        if (gStoreDir.empty()) return false;
        bench::UseRegistryFolder(gStoreDir);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Fill(reg::HKEY_CURRENT_USER_, 1000 / kValuesPerKey) &&
                        Fill(reg::HKEY_LOCAL_MACHINE_, 1000000 / kValuesPerKey);
        gFillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return ok;
    }();
    if (filled) bench::UseRegistryFolder(gStoreDir);
    return filled;
}

void OpenReadWrite(benchmark::State& state, reg::HKey root) {
    if (!StoresReady()) {
        state.SkipWithError("filling the stores failed");
        return;
    }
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
