// Each carver's validator on a realistic file of a few MiB (made by
// bench/carve-inputs.sh, or here where no tool makes it), beside a plain
// copy of the same bytes measured in the same process: "x_memcpy" is the
// validator's time over the copy's, a figure that does not depend on the
// machine. The file is validated from
// memory, so the rows measure the walk and not the disk.
//
// KALVERO_CARVE_INPUTS names the inputs' folder (default
// build-bench/carve-inputs, relative to the working directory).
#include "carve/Carve.h"
#include "carve/RarBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kalvero::carve;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Input {
    const char* file;  // in the inputs' folder
    const char* type;  // the table row whose validator runs
    // Makes the input from the folder's files, for a format no Debian tool
    // writes; null for the files made by bench/carve-inputs.sh.
    Bytes (*make)(const std::string& folder) = nullptr;
};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

// RAR 5 with the report and the archives stored in it, as RAR keeps what
// doesn't compress: the data's CRC-32 is the walk's cost.
Bytes MakeRar(const std::string& folder) {
    std::vector<kalvero::carve::test::RarMember> members;
    for (const char* name : {"report.pdf", "report.docx", "texts.zip"}) {
        Bytes data = ReadFile(folder + "/" + name);
        if (data.empty()) return {};
        members.push_back({std::string("report/") + name, std::move(data)});
    }
    return kalvero::carve::test::Rar5(members, {});
}

// One row per validator; add yours.
const Input kInputs[] = {
    {"report.pdf", "pdf"},
    {"report.docx", "zip"},
    {"texts.zip", "zip"},
    {"photo.jpg", "jpg"},
    {"progressive.jpg", "jpg"},
    {"photo.png", "png"},
    {"photo.tif", "tif"},
    {"animation.gif", "gif"},
    {"photo.bmp", "bmp"},
    {"photo.heic", "heic"},
    {"clip.mp4", "mp4"},
    {"clip.mkv", "mkv"},
    {"clip.avi", "avi"},
    {"song.wav", "avi"},
    {"song.mp3", "mp3"},
    {"song.flac", "flac"},
    {"song.ogg", "ogg"},
    {"report.doc", "doc"},
    {"texts.tar.gz", "gz"},
    {"catalog.sqlite", "sqlite"},
    {"texts.7z", "7z"},
    {"report.rtf", "rtf"},
    {"report.rar", "rar", MakeRar},
    {"notes.txt", "txt"},
};

std::string Folder() {
    const char* env = std::getenv("KALVERO_CARVE_INPUTS");
    return env ? env : "build-bench/carve-inputs";
}

const Format* Row(std::string_view type) {
    for (const Format& f : Formats())
        if (f.type == type) return &f;
    return nullptr;
}

// Seconds one copy of `bytes` takes, the best of a few.
double CopySeconds(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> target(bytes.size());
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        MemorySource source(bytes);
        source.Read(0, target);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void Validate(benchmark::State& state, Input input) {
    const Bytes bytes = input.make ? input.make(Folder()) : ReadFile(Folder() + "/" + input.file);
    const Format* row = Row(input.type);
    if (bytes.empty() || !row) {
        state.SkipWithError("input missing: run bench/carve-inputs.sh (or set KALVERO_CARVE_INPUTS)");
        return;
    }
    const double copy = CopySeconds(bytes);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        MemorySource source(bytes);
        Verdict v = row->validate(source);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!v.found || v.found->length != bytes.size()) {
            state.SkipWithError("the input was not accepted whole");
            return;
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / copy;
}

}  // namespace

int main(int argc, char** argv) {
    for (const Input& input : kInputs)
        benchmark::RegisterBenchmark((std::string("Carve/") + input.type + "/" + input.file).c_str(), Validate, input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
