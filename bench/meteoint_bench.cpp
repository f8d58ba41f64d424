// Interpolation of one input by inverse distance (weight 2, no distance limit) from 50
// stations on 1000 x 1000 and 4000 x 4000 cells, in cell-station pairs per second, with
// one thread and with all threads; for comparison gdal_grid (when installed) with the
// same weighting, grid, stations and thread count.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "meteo/meteoint.h"

// Runs the same inverse-distance interpolation in two ways: inside this process through
// meteointerpol, and by starting gdal_grid as a child process that inherits environ. A fixture per
// grid size prepares the grids, stations and text files for both and is kept for later cases of
// that size. Both benchmarks report cell-station pairs per second. The child's time also contains
// its start, the reading of the stations and the writing of the raster, while the in-process time
// covers the interpolation call alone.
extern char** environ;

namespace {

constexpr int kStations = 50;
constexpr double kCell = 100;

// A stream buffer without a put area passes its characters to overflow. Returning the character
// reports success, so console output is dropped and the stream does not enter a failed state.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

// Position and height use the same coordinate system as the CoordX, CoordY and elevation grids of
// the fixture; v is the value to interpolate.
struct Station {
    double x, y, z, v;
};

// A square model of size x size cells with its set-up grids, a station file and an
// interpolator of method 1.
struct Fixture {
    // Members are initialised in the order of their declaration, not of this list. The folder name
    // therefore uses the parameter size, because n is set last, and nullBuffer already exists when
    // console takes its address.
    explicit Fixture(int size)
        : folder(std::filesystem::temp_directory_path() /
                 ("korvo_meteo_bench_" + std::to_string(getpid()) + "_" + std::to_string(size))),
          console(&nullBuffer),
          n(size) {
        std::filesystem::create_directories(folder);
        diag = std::make_unique<diagstream>(console, (folder / "diag.xml").string(), 0);
        owner.diag = diag.get();
        // Allocates a matrix indexed from 1, fills it by calling value(row, column) and registers
        // it at the given table position. The matrix is also kept in grids, because the destructor
        // has to hand it back to owner.
        auto add = [&](int position, const std::string& name, auto value) {
            Matrix m = owner.matrix(1, n, 1, n, n);
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c) m[r][c] = value(r, c);
            table[position].internalName = name;
            table[position].fileName = name;
            table[position].data = m;
            table.noteUsed(position);
            grids.push_back(m);
        };
        add(1, "zones", [](int, int) { return 1.0; });
        add(2, "[elevation_model]", [](int, int) { return 500.0; });
        add(3, "RelCellArea", [](int, int) { return 1.0; });
        // Coordinates are cell centres. Column 1 lies at 50 and, with 1000 columns, column 1000 at
        // 99950.
        add(4, "CoordX", [](int, int c) { return (c - 0.5) * kCell; });
        // Row 1 is the northernmost: with 1000 rows it lies at 99950 and row 1000 at 50.
        add(5, "CoordY", [this](int r, int) { return (n - r + 0.5) * kCell; });
        columns.assign(static_cast<size_t>(n) + 1, ColumnRange{1, n});

        // The fixed seed repeats the same draws in every run. Braced initialisers are evaluated
        // from left to right, so each station draws x, then y, then its value.
        std::mt19937_64 random(42);
        std::uniform_real_distribution<double> position(0, n * kCell), value(-10, 30);
        for (int k = 0; k < kStations; ++k)
            stations.push_back({position(random), position(random), 500, value(random)});
        std::ofstream file(folder / "stations.txt");
        // Seventeen significant digits are enough to read a double back unchanged, so both
        // programs can work from identical station values.
        file.precision(17);
        const char* labels = "YY MM DD HH";
        file << "bench stations\n" << labels;
        for (const Station& s : stations) file << " " << s.z;
        file << "\n" << labels;
        for (const Station& s : stations) file << " " << s.x;
        file << "\n" << labels;
        for (const Station& s : stations) file << " " << s.y;
        // The single data row is for hour 0 of 1 January 2000, the moment that each interpolate
        // call asks for and at which the setup starts.
        file << "\nnames\n2000 1 1 0";
        for (const Station& s : stations) file << " " << s.v;
        file << "\n";
        // Closed explicitly because the stream object lives until the constructor ends, while the
        // interpolator is created before that and needs the complete text on disk.
        file.close();
        std::ofstream control(folder / "run.ctl");
        control
            << "[temperature]\n1\n"
            << (folder / "stations.txt").string()
            << "\nnone\nresult\n0\n1\nstat 0\n9999\n2\n0\n1e30\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
        control.close();

        // The setup stores raw pointers to members of this fixture, so the fixture must neither
        // move nor be destroyed while the interpolator is in use.
        setup.diag = diag.get();
        setup.controlFilePath = (folder / "run.ctl").string();
        setup.ncols = setup.nrows = setup.lastRow = n;
        setup.cellsize = kCell;
        setup.gridTable = &table;
        setup.zoneIndex = zoneIndex;
        setup.zoneTable = zones;
        setup.validColumns = columns.data();
        setup.zoneCount = setup.maxZoneCode = 1;
        setup.startDate = {0, 1, 1, 2000};
        setup.endDate = {23, 31, 12, 2000};
        int status = 0;
        interpolator = std::make_unique<meteointerpol>(status, setup, "temperature", 10);
        interpolator->setWarnings(0);
        // One step before timing: the result grid's pages are touched once.
        interpolator->interpolate(0, 1, 1, 2000);

        // The same stations for gdal_grid.
        std::ofstream csv(folder / "stations.csv");
        csv.precision(17);
        csv << "x,y,v\n";
        for (const Station& s : stations) csv << s.x << "," << s.y << "," << s.v << "\n";
        csv.close();
        // This wrapper presents the CSV as a point layer. The layer name and the column v have to
        // match the -l and -zfield arguments passed to gdal_grid.
        std::ofstream vrt(folder / "stations.vrt");
        vrt << "<OGRVRTDataSource><OGRVRTLayer name=\"stations\"><SrcDataSource>"
            << (folder / "stations.csv").string()
            << "</SrcDataSource><GeometryType>wkbPoint</GeometryType>"
               "<GeometryField encoding=\"PointFromColumns\" x=\"x\" y=\"y\" z=\"v\"/>"
               "</OGRVRTLayer></OGRVRTDataSource>\n";
    }
    // The interpolator is shut down first, while the grids and the diagnostic stream it was given
    // still exist. Removal of the folder uses an error code, so a failure there cannot throw out
    // of the destructor.
    ~Fixture() {
        interpolator->deleteModule();
        interpolator.reset();
        for (Matrix m : grids) owner.freeMatrix(m, 1, n, 1, n);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    NullBuffer nullBuffer;
    std::ostream console;
    std::unique_ptr<diagstream> diag;
    memory_handling owner;
    GridTable table;
    std::vector<Matrix> grids;
    std::vector<ColumnRange> columns;
    int zoneIndex[2] = {0, 1};
    zonerecord zones[2];
    ModelSetup setup;
    std::vector<Station> stations;
    std::unique_ptr<meteointerpol> interpolator;
    int n;
};

// Builds a fixture on first request and keeps it until the program exits. The benchmarks call this
// before their timing loops, so its cost is not measured, and a repeated call for the same size
// reuses the files and grids.
Fixture& fixtureFor(int size) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    std::unique_ptr<Fixture>& f = fixtures[size];
    if (!f) f = std::make_unique<Fixture>(size);
    return *f;
}

// The processor count is queried rather than the current OpenMP maximum, because an earlier case
// may have lowered that maximum through omp_set_num_threads.
int threadsFor(int code) { return code == 0 ? omp_get_num_procs() : code; }

// Arguments: grid size, threads (0: all).
void BM_InverseDistanceMethod1(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int threads = threadsFor(static_cast<int>(state.range(1)));
    Fixture& f = fixtureFor(size);
    omp_set_num_threads(threads);
    for (auto _ : state) {
        f.interpolator->interpolate(0, 1, 1, 2000);
        benchmark::DoNotOptimize(f.interpolator->resultGrid[size / 2][size / 2]);
    }
    // For 1000 x 1000 cells this is 50 million pairs per iteration; an iteration of 0.1 s then
    // gives 5e8 pairs per second.
    const double pairs = static_cast<double>(size) * size * kStations;
    state.counters["pairs_per_s"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

// Starts a program found through PATH and waits for it. The result is its exit code, or -1 if it
// could not be started or did not exit normally. The argument pointers refer to the caller's
// strings, which outlive the call, and the list must end in a null pointer.
int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_GdalGridInvdist(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int threads = threadsFor(static_cast<int>(state.range(1)));
    Fixture& f = fixtureFor(size);
    const std::string extent = std::to_string(size * kCell);
    const std::string out = (f.folder / "gdal.tif").string();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The y extent is given from high to low, so the raster's first row is the northern one,
        // as in CoordY. Power 2 without smoothing corresponds to the weighting of the in-process
        // case.
        const int code = run({"gdal_grid",
                              "-q",
                              "--config",
                              "GDAL_NUM_THREADS",
                              std::to_string(threads),
                              "-a",
                              "invdist:power=2:smoothing=0",
                              "-zfield",
                              "v",
                              "-l",
                              "stations",
                              "-txe",
                              "0",
                              extent,
                              "-tye",
                              extent,
                              "0",
                              "-outsize",
                              std::to_string(size),
                              std::to_string(size),
                              "-ot",
                              "Float64",
                              (f.folder / "stations.vrt").string(),
                              out});
        const auto stop = std::chrono::steady_clock::now();
        if (code != 0) {
            state.SkipWithError("gdal_grid is not available");
            return;
        }
        // The work happens in another process, so the measured interval is reported by hand;
        // UseManualTime in the registration relies on this call in each iteration.
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    const double pairs = static_cast<double>(size) * size * kStations;
    state.counters["pairs_per_s"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

}  // namespace

// Real time is needed for the rates: the default processor time of the calling thread would leave
// out the work of the other OpenMP threads.
BENCHMARK(BM_InverseDistanceMethod1)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({4000, 1})
    ->Args({4000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_GdalGridInvdist)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({4000, 1})
    ->Args({4000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

BENCHMARK_MAIN();
