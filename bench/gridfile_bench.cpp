// Writing and reading a 4000 x 4000 grid as ASCII text and as binary doubles, in
// values per second; for comparison, gdal_translate (when installed) converting the
// same ASCII grid to GeoTIFF and back.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/modelobject.h"

// POSIX leaves this declaration to the program. It is passed on so that gdal_translate runs with
// the caller's environment.
extern char** environ;

namespace {

// 16 million values, or 128 MB as doubles.
constexpr int kSize = 4000;
// A double, so that multiplying by the iterations cannot overflow an int.
constexpr double kValues = static_cast<double>(kSize) * kSize;

class NullBuffer : public std::streambuf {
  protected:
    // No put area is set, so characters written singly arrive here; returning the character
    // instead of eof tells the stream that the write succeeded.
    int overflow(int c) override { return c; }
};

// The grid, its model object and the files, made once for all benchmarks.
struct Fixture {
    Fixture()
        : folder(std::filesystem::temp_directory_path() /
                 ("korvo_bench_" + std::to_string(getpid()))),
          console(&nullBuffer) {
        std::filesystem::create_directories(folder);
        diag = std::make_unique<diagstream>(console, (folder / "diag.xml").string(), 0);
        object = std::make_unique<modelobject>(diag.get(), "", 1, 0, "", "", PartitionArrays{}, 0,
                                               nullptr);
        // The size, origin and nodata value are set before the first writeGrid call, which has
        // only the path, the matrix and two flags as arguments.
        object->name = "bench";
        object->ncols = object->nrows = kSize;
        object->firstRow = 1;
        object->lastRow = kSize;
        object->xll = 3456000;
        object->yll = 5512000;
        object->cellsize = 25;
        object->nodata = -9999;
        grid = object->matrix(1, kSize, 1, kSize, kSize);
        // A fixed seed repeats the same number sequence in every run, which keeps timings
        // comparable.
        std::mt19937 random(42);
        std::uniform_real_distribution<double> value(-50, 3000);
        // One cell in 17 is nodata. The others are rounded to three decimals, for example
        // 1234.56789 to 1234.568, which limits the digits the text needs.
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c)
                grid[r][c] = (r + c) % 17 == 0 ? -9999 : std::round(value(random) * 1000) / 1000;
        ascii = (folder / "grid.asc").string();
        binary = (folder / "grid.dbl").string();
        // Both input files are made here, so the reading benchmarks also work when a filter leaves
        // out the writing ones.
        object->writeGrid(ascii, grid, true, false);
        object->writeGrid(binary, grid, false, true);
    }
    ~Fixture() {
        // Freed through the object that allocated it, with the same bounds, while that object
        // still exists.
        object->freeMatrix(grid, 1, kSize, 1, kSize);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    NullBuffer nullBuffer;
    std::ostream console;
    std::unique_ptr<diagstream> diag;
    std::unique_ptr<modelobject> object;
    Matrix grid = nullptr;
    std::string ascii, binary;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Call this after the timed loop, when the iteration count is final. Ten iterations in 2 s give 80
// million values per second.
void countValues(benchmark::State& state) {
    state.counters["values/s"] = benchmark::Counter(
        kValues * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void writeAscii(benchmark::State& state) {
    Fixture& f = fixture();
    // Writes to a separate file, so the input of readAscii and gdal_translate stays as it was.
    for (auto _ : state) f.object->writeGrid((f.folder / "out.asc").string(), f.grid, true, false);
    countValues(state);
}

void readAscii(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // The matrix is returned through m and released in each pass, so the measured time
        // includes its allocation and release.
        Matrix m = nullptr;
        f.object->readGrid(f.ascii, &m, 0, true, false, 0, false, 0, 0, false);
        f.object->freeMatrix(m, 1, kSize, 1, kSize);
    }
    countValues(state);
}

void writeDouble(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.object->writeGrid((f.folder / "out.dbl").string(), f.grid, false, true);
    countValues(state);
}

void readDouble(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Matrix m = nullptr;
        f.object->readGrid(f.binary, &m, 0, true, false, 0, false, 0, 0, false);
        f.object->freeMatrix(m, 1, kSize, 1, kSize);
    }
    countValues(state);
}

// Runs gdal_translate with the arguments; false when it cannot be run or fails.
bool gdalTranslate(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = "gdal_translate";
    argv.push_back(program.data());
    // The argument array needs writable char pointers, hence the copies. They are complete before
    // their addresses are taken and must outlive the spawn call.
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp searches PATH and returns an error number directly, 0 meaning that the child
    // was started.
    if (posix_spawnp(&child, "gdal_translate", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // Waiting makes the timing cover the whole conversion, including process start, and reaps the
    // child.
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void gdalAsciiToTiff(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string tiff = (f.folder / "grid.tif").string();
    for (auto _ : state)
        if (!gdalTranslate({"-q", "-of", "GTiff", f.ascii, tiff})) {
            state.SkipWithError("gdal_translate not available");
            return;
        }
    countValues(state);
}

void gdalTiffToAscii(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string tiff = (f.folder / "grid.tif").string();
    // A filter may run this benchmark without gdalAsciiToTiff, so a missing TIFF is made here,
    // outside the timed loop.
    if (!std::filesystem::exists(tiff) && !gdalTranslate({"-q", "-of", "GTiff", f.ascii, tiff})) {
        state.SkipWithError("gdal_translate not available");
        return;
    }
    for (auto _ : state)
        if (!gdalTranslate({"-q", "-of", "AAIGrid", tiff, (f.folder / "back.asc").string()})) {
            state.SkipWithError("gdal_translate failed");
            return;
        }
    countValues(state);
}

}  // namespace

BENCHMARK(writeAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(writeDouble)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readDouble)->Unit(benchmark::kMillisecond)->UseRealTime();
// The conversion runs in a child process, whose work the parent's CPU time would miss, so wall
// time is used. The count is fixed at two iterations.
BENCHMARK(gdalAsciiToTiff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(gdalTiffToAscii)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
