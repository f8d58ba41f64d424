// Set-up and step of the discharge routing on the network of routing_network.py (10000
// subbasins): the module built from its control file, its time split into parsing,
// table computation and table-file writing. Tables and files are timed again on the
// built elements; parsing is the rest of the set-up. Times are processor seconds, the
// least of each part over the iterations.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/gridrecord.h"
#include "core/modelsetup.h"
#include "core/teilmod.h"
#include "core/tracerentry.h"
#include "routing/abfluss.h"
#include "routing/spclass.h"
#include "routing/wqtable.h"

namespace {

namespace fs = std::filesystem;

// Processor time of the process: the machine may be shared, so wall time would count
// other programs' work.
struct Clock {
    using duration = std::chrono::nanoseconds;
    // The clock adds up the processor time of all threads of this process but not that of child
    // processes. Seconds and nanoseconds are joined into one count: 2 s and 500 ns become
    // 2,000,000,500.
    static std::chrono::nanoseconds now() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
};

// Swallows console output: overflow reports each character as accepted, so writing the diagnostics
// costs no terminal or file output on this stream.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

// Memory-backed when the system has one, so that the file system's own work varies less.
fs::path scratchFolder() {
    // With an error code the check returns false instead of throwing when the directory cannot be
    // examined, and the ordinary temporary folder is used.
    std::error_code error;
    return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// Generates the network files, loads the zone grid and prepares the setup for routing modules. The
// setup points into members of this object, so it has to stay in place while modules exist. The
// folder name contains just the process id, so instances within one process share a folder, and
// each constructor runs the script into it again.
struct Network {
    Network()
        : folder(scratchFolder() / ("korvo_bench_routing_" + std::to_string(getpid()))),
          console(&nullBuffer),
          table(std::make_unique<GridTable>()) {
        fs::create_directories(folder);
        const std::string script = std::string(KORVO_SOURCE_DIR) + "/bench/routing_network.py";
        // Everything that follows reads files written by this script, so a non-zero result ends
        // the program at once.
        if (std::system(("python3 " + script + " " + folder.string()).c_str()) != 0) std::abort();
        // Relative names used from here on, such as lake.ctl, resolve inside the scratch folder
        // and disappear with it.
        fs::current_path(folder);
        diag = std::make_unique<diagstream>(console, (folder / "diag.xml").string(), 0);

        std::ifstream in(folder / "zones.asc");
        std::string key;
        double header[6];
        // The six header keys are read but not compared, so their order matters: columns come
        // first, rows second and the cell size fifth.
        for (double& value : header) in >> key >> value;
        ncols = static_cast<int>(header[0]);
        nrows = static_cast<int>(header[1]);
        // Rows and columns are indexed from 1, and slot 0 of each row is padding. With 4 columns
        // the row stride is 5, so cell (2, 3) is at offset 2 x 5 + 3 = 13.
        cells.assign(static_cast<size_t>(nrows + 1) * (ncols + 1), -9999);
        rows.assign(static_cast<size_t>(nrows) + 2, nullptr);
        for (int r = 1; r <= nrows; ++r) {
            rows[r] = cells.data() + static_cast<size_t>(r) * (ncols + 1);
            for (int c = 1; c <= ncols; ++c) in >> rows[r][c];
        }
        columns.assign(static_cast<size_t>(nrows) + 1, ColumnRange{1, ncols});
        // Both table entries point to the same rows, so one zone grid in memory serves both names.
        for (int p : {1, 2}) {
            (*table)[p].internalName = p == 1 ? "zonegrid" : "zonegrid_soilmodel";
            (*table)[p].fileName = "zones.asc";
            (*table)[p].data = rows.data();
            table->noteUsed(p);
        }
        setup.diag = diag.get();
        setup.controlFilePath = (folder / "network.ctl").string();
        setup.gridTable = table.get();
        setup.nrows = nrows;
        setup.ncols = ncols;
        setup.lastRow = nrows;
        setup.cellsize = header[4];
        setup.validColumns = columns.data();
        setup.outputDirectory = folder.string() + "/";
        setup.inputDirectory = folder.string() + "/";
        setup.startDate = {24, 1, 1, 2024};

        // The ranking comes after the grid table and the dimensions are set, and before the data
        // pointers are taken below, since filling the vectors may move their storage.
        teilmodellklasse::rankZonesOf(setup, "unsatzon_model", zoneTable, zoneIndex, zoneCount,
                                      maxZoneCode);
        setup.zoneIndex = zoneIndex.data();
        setup.zoneTable = zoneTable.data();
        setup.zoneCount = zoneCount;
        setup.maxZoneCode = maxZoneCode;
    }
    // The routing module on the network, without tracers.
    std::unique_ptr<abflussmodellklasse> build(int& status, int soilStartMode = 0) {
        // Passes the ranked zones as pointers into this object. The caller has to check status,
        // because a module is returned even when set-up reports an error.
        const SubbasinZones zones{zoneTable.data(), zoneIndex.data(), zoneCount, maxZoneCode};
        return std::make_unique<abflussmodellklasse>(status, setup, zones, 0, nullptr,
                                                     soilStartMode);
    }
    // Leaves the folder before deleting it, so the process does not keep a removed working
    // directory. Errors are ignored because the destructor must not throw.
    ~Network() {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    NullBuffer nullBuffer;
    std::ostream console;
    std::unique_ptr<diagstream> diag;
    std::unique_ptr<GridTable> table;
    int ncols = 0, nrows = 0;
    std::vector<double> cells;
    std::vector<double*> rows;
    std::vector<ColumnRange> columns;
    ModelSetup setup;
    std::vector<zonerecord> zoneTable;
    std::vector<int> zoneIndex;
    int zoneCount = 0, maxZoneCode = 0;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times the whole construction, then repeats the table computation and the file writing on the
// finished module. What is left of the total after subtracting these two counts as parsing.
void BM_RoutingSetUp(benchmark::State& state) {
    static Network network;
    // The least time of each part over the iterations: the machine may be shared.
    double total = 1e300, tables = 1e300, files = 1e300;
    long channels = 0;
    for (auto _ : state) {
        int status = 0;
        const auto t0 = Clock::now();
        auto module = network.build(status);
        const auto t1 = Clock::now();
        if (status != 0) {
            state.SkipWithError("set-up failed");
            break;
        }
        total = std::min(total, seconds(t1 - t0));

        // The same tables once more, on copies of what the channels keep.
        const auto t2 = Clock::now();
        // Reset in each iteration, so the counter ends as the number of channels in one network
        // rather than a sum over the iterations.
        channels = 0;
        // Element 0 is skipped here and in the other loops over the elements, whose numbering
        // starts at 1.
        for (size_t k = 1; k < module->elements.size(); ++k) {
            routingclass& e = *module->elements[k];
            for (int c = 1; c <= e.counts.channels(); ++c) {
                const ChannelValues v{e.Kc[c], e.Kf[c], e.bc[c], e.bf[c],     e.h[c],
                                      e.Mc[c], e.Mf[c], e.s[c],  e.length[c], e.area[c]};
                const TableSettings s{e.qmin[c], e.qmax[c], e.intervals[c], e.nsubint, e.dt};
                double sigma = 0;
                // The result goes into the channel's own table, so the files written next come
                // from these recomputed tables.
                wq::computeTable(e.tables[c], v, s, sigma);
                benchmark::DoNotOptimize(e.tables[c].n);
                ++channels;
            }
        }
        const auto t3 = Clock::now();
        tables = std::min(tables, seconds(t3 - t2));
        for (size_t k = 1; k < module->elements.size(); ++k) module->elements[k]->writeWqTables();
        const auto t4 = Clock::now();
        files = std::min(files, seconds(t4 - t3));
        module->deleteModule();
    }
    // The three minima may come from different iterations. With a total of 3.0 s, tables 1.2 s and
    // files 0.8 s, parsing is 1.0 s and the ratio below is (1.0 + 1.2) / 0.8 = 2.75.
    const double parsing = total - tables - files;
    state.counters["setup_s"] = total;
    state.counters["parsing_s"] = parsing;
    state.counters["tables_s"] = tables;
    state.counters["files_s"] = files;
    state.counters["ratio"] = (parsing + tables) / files;
    state.counters["channels"] = static_cast<double>(channels);
}
BENCHMARK(BM_RoutingSetUp)->Unit(benchmark::kMillisecond)->Iterations(5);

// The routing step on the same network: start-up (flow tables and initial channel storage;
// the start-up passes timed on a sample of 20 and counted) and 1000 steps of runTimeStep with a
// synthetic runoff series, one thread (the routing runs on the calling thread). In the same run a
// plain loop over flat arrays does the same translation shifts and storage updates per sub-channel.
void BM_RoutingStep(benchmark::State& state) {
    static Network network;
    constexpr int kSteps = 1000;
    double startUp = 1e300, onePass = 1e300, routing = 1e300, plain = 1e300;
    long elements = 0, passes = 0;
    for (auto _ : state) {
        int status = 0;
        // A soil start mode other than 0 skips the start-up passes, which are timed apart:
        // on this network they are many (the lowest table discharge is slow).
        auto module = network.build(status, 3);
        if (status != 0) {
            state.SkipWithError("set-up failed");
            break;
        }
        const int nsub = network.zoneCount;
        std::vector<double> runoff(static_cast<size_t>(nsub) + 1, 0.0);
        // Runoff swings between 0.01 and 0.09 and so stays positive. Each subbasin is shifted
        // slightly in phase, which keeps the values from being equal across the network.
        auto fill = [&](int step) {
            for (int j = 1; j <= nsub; ++j)
                runoff[j] = 0.05 + 0.04 * std::sin(0.05 * step + 0.001 * j);
        };
        fill(0);
        // The module is given a pointer to this row. Later calls of fill overwrite the vector in
        // place, so it must not be resized while the module is in use.
        double* rows[1] = {runoff.data()};
        const auto t0 = Clock::now();
        module->setQg(rows);
        module->checkConnectionsAndInitDischarges();
        const auto t1 = Clock::now();
        startUp = std::min(startUp, seconds(t1 - t0));
        passes = module->startUpPasses;
        constexpr int kSampledPasses = 20;
        const auto q0 = Clock::now();
        // One pass routes every element once in index order. The average over the sample is later
        // multiplied by the number of passes the module reports.
        for (int pass = 0; pass < kSampledPasses; ++pass)
            for (size_t e = 1; e < module->elements.size(); ++e)
                module->elements[e]->route(0, 0, 0, 0);
        onePass = std::min(onePass, seconds(Clock::now() - q0) / kSampledPasses);

        Clock::duration spent{};
        for (int step = 1; step <= kSteps; ++step) {
            fill(step);
            // The clock runs around the step alone, so the time spent on filling the runoff series
            // is left out.
            const auto a = Clock::now();
            // Hours run from 1 to 24 and days from 1 to 28, always in month 1. Step 1000 gives
            // hour 1000 % 24 + 1 = 17 and day 1 + 41 % 28 = 14.
            module->runTimeStep(step % 24 + 1, 1 + step / 24 % 28, 1, 2024);
            spent += Clock::now() - a;
        }
        routing = std::min(routing, seconds(spent));
        elements = static_cast<long>(module->elements.size()) - 1;

        // The plain loop: per channel its sub-channels' rows of flat positions, shifted by
        // nsubint and fed with the input, then the storage of every sub-interval.
        struct Flat {
            // W is one line of positions for the whole channel, with L of them per sub-channel. Q
            // holds a row of nsubint + 1 values for each sub-channel, with index 0 unused.
            int n, L, nsubint;
            double K;
            std::vector<double> W, Q;
        };
        std::vector<Flat> flat;
        for (size_t k = 1; k < module->elements.size(); ++k) {
            routingclass& e = *module->elements[k];
            for (int c = 1; c <= e.channelCount(); ++c) {
                Flat f{e.subChannels(c), e.translationLength(c), e.nsubint, e.Kc[c], {}, {}};
                f.W.assign(static_cast<size_t>(e.tables[c].m + e.nsubint) + 1, 0.05);
                f.Q.assign(static_cast<size_t>(f.n + 1) * (e.nsubint + 1), 0.05);
                flat.push_back(std::move(f));
            }
        }
        // Slot 0 is unused, so this buffer has room for at most 15 sub-intervals per step.
        std::vector<double> in(16, 0.0);
        const auto p0 = Clock::now();
        for (int step = 1; step <= kSteps; ++step) {
            for (Flat& f : flat) {
                const int m = f.nsubint;
                for (int j = 1; j <= m; ++j) in[j] = 0.05 + 1e-6 * step;
                // The sub-channels are visited from n down to 1, and in carries the result along:
                // what leaves sub-channel k enters k - 1 within the same step.
                for (int k = f.n; k >= 1; --k) {
                    double* W = f.W.data();
                    const int first = (k - 1) * f.L + 1;
                    std::memcpy(W + first + m, in.data() + 1, sizeof(double) * m);
                    // Source and destination overlap when L is larger than m, which memmove allows
                    // and memcpy does not.
                    std::memmove(W + first, W + first + m, sizeof(double) * f.L);
                    double* y = f.Q.data() + static_cast<size_t>(k) * (m + 1);
                    for (int j = 1; j <= m; ++j) {
                        // The old y[j] is the value of the same sub-interval in the previous step
                        // and must be read before it is replaced. The weights add up to 1: with K
                        // = 0.6, an input of 0.05 and an old value of 0.1, the result is 0.02 +
                        // 0.06 = 0.08.
                        const double x = (1 - f.K) * W[first + j - 1] + f.K * y[j];
                        in[j] = x;
                        y[j] = x;
                    }
                }
            }
        }
        const auto p1 = Clock::now();
        // Marks the results as used; otherwise the plain loop could be optimised away and its time
        // would mean nothing.
        benchmark::DoNotOptimize(flat.front().Q.data());
        plain = std::min(plain, seconds(p1 - p0));
        module->deleteModule();
    }
    const double steps = static_cast<double>(elements) * kSteps;
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["startup_s"] = startUp;
    state.counters["startup_passes"] = static_cast<double>(passes);
    state.counters["pass_s"] = onePass;
    // Adds the skipped passes back as an estimate: 0.2 s of start-up and 300 passes of 0.01 s each
    // give 3.2 s.
    state.counters["startup_with_passes_s"] = startUp + passes * onePass;
    state.counters["element_steps_per_s"] = steps / routing;
    state.counters["plain_element_steps_per_s"] = steps / plain;
    // A value of 0.5 means that the module needs twice the time of the plain loop for the same
    // number of steps.
    state.counters["rate_of_plain"] = plain / routing;
}
BENCHMARK(BM_RoutingStep)->Unit(benchmark::kMillisecond)->Iterations(1);

// The network's control file on daily steps; with reservoirs, the first 100 outlets each
// get one reservoir whose rule has 20 rows.
std::string dailyNetwork(const Network& network, bool reservoirs) {
    std::ifstream in(network.folder / "network.ctl");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string hourly = "60 time interval";
    // The phrase has to occur in the control file, since replace throws when find returns no
    // position.
    text.replace(text.find(hourly), hourly.size(), "1440 time interval");
    if (!reservoirs) return text;
    std::string out, line, rules;
    std::istringstream lines(text);
    int count = 0;
    while (std::getline(lines, line)) {
        out += line + "\n";
        // Matches lines that begin with the outlet keyword, not those that merely contain it. The
        // reservoir line goes directly below its outlet, while the rules are gathered apart and
        // appended after the whole network text.
        if (count < 100 && line.rfind("TG ", 0) == 0) {
            ++count;
            out += "SP " + std::to_string(count) + " (file = res" + std::to_string(count) +
                   ".out V0 = 500000 C0 = 0 0 0 0 0 0 0 0 0)\n";
            rules += "\n[abstraction_rule_reservoir_" + std::to_string(count) + "]\n20 90 270\n";
            // The rows rise evenly from 0 0 0 to 1900000 9.5 7.6.
            for (int i = 0; i < 20; ++i)
                rules += std::to_string(i * 100000) + " " + std::to_string(0.5 * i) + " " +
                         std::to_string(0.4 * i) + "\n";
        }
    }
    return out + rules + "\n";
}

// One lake of 500 x 500 cells of 10 m with the bottom falling towards one corner.
struct BigLake {
    static constexpr int kSide = 500;
    explicit BigLake(diagstream* diag) {
        // All seven grids get the same layout, with rows and columns starting at 1 and a stride of
        // 501 values.
        for (auto* grid : {&lake, &maxPond, &pond, &zones, &dem, &transpiration, &prec}) {
            grid->store.assign(static_cast<size_t>(kSide + 1) * (kSide + 2), 0.0);
            grid->rows.assign(kSide + 2, nullptr);
            for (int r = 1; r <= kSide; ++r)
                grid->rows[r] = grid->store.data() + static_cast<size_t>(r) * (kSide + 1);
        }
        for (int r = 1; r <= kSide; ++r)
            for (int c = 1; c <= kSide; ++c) {
                lake.rows[r][c] = 1;
                zones.rows[r][c] = 1;
                dem.rows[r][c] = 500 + 0.01 * (r + c);
                // The permitted pond depth reaches up to level 520, in millimetres: 19980 at cell
                // (1, 1), where the bottom is 500.02, and 10000 at cell (500, 500), where it is
                // 510.
                maxPond.rows[r][c] = (520 - dem.rows[r][c]) * 1000;
                transpiration.rows[r][c] = 0.1;
                prec.rows[r][c] = 1;
            }
        zoneIndex = {0, 1};
        columns.assign(kSide + 1, ColumnRange{1, kSide});
        sp.setParameters(diag, nullptr, 0, 1, 10, -9999, zoneIndex.data(), columns.data(), kSide,
                         kSide, 1, "");
        // The lake works on the row pointers of this object's own grids, so a copied or moved
        // BigLake would not have a consistent sp.
        sp.grids.lakeCodes = lake.rows.data();
        sp.grids.maxPonding = maxPond.rows.data();
        sp.grids.ponding = pond.rows.data();
        sp.grids.zones = zones.rows.data();
        sp.grids.elevation = dem.rows.data();
        sp.grids.realTranspiration0 = transpiration.rows.data();
        sp.grids.precOnLakes = prec.rows.data();
        std::string description = "SP 1 (file = lake.out V0 = 200000000 C0 = 0 0 0 0 0 0 0 0 0)";
        routingdesc::DescriptionText stream(description, 4);
        // The description is read first because it carries the starting volume; the lake is then
        // initialised, and its level is set last from state[0].
        sp.readDescription(1, stream);
        sp.initLake();
        sp.setLakeLevel(sp.state[0]);
        // The temporary stream closes the file at the end of the statement, so fopen on the next
        // line finds the complete rule.
        std::ofstream("lake.ctl") << "[abstraction_rule_reservoir_1]\n3\n0 0\n1e8 10\n1e10 100\n\n";
        std::FILE* control = std::fopen("lake.ctl", "r");
        sp.readRules(control);
        std::fclose(control);
    }
    struct Grid {
        std::vector<double> store;
        std::vector<double*> rows;
    };
    Grid lake, maxPond, pond, zones, dem, transpiration, prec;
    std::vector<int> zoneIndex;
    std::vector<ColumnRange> columns;
    // Declared last and therefore destroyed first, while the grids, zone index and column ranges
    // it points to still exist.
    SP_class sp;
};

// Routing steps of the 10000 elements on daily steps, without and with 100 reservoirs,
// and the step of one lake of 250000 cells; the least time per step over the iterations.
void BM_RoutingStepWithReservoirsAndLake(benchmark::State& state) {
    static Network network;
    const SubbasinZones zones{network.zoneTable.data(), network.zoneIndex.data(), network.zoneCount,
                              network.maxZoneCode};
    std::vector<double> runoff(static_cast<size_t>(network.zoneCount) + 1, 2.0);
    double* rows[1] = {runoff.data()};
    // Writes the daily control file, builds a module from it and completes the start-up, including
    // its passes because the start mode is 0. A failed set-up aborts, as no comparison is possible
    // without both modules.
    auto build = [&](bool reservoirs) {
        std::ofstream(network.folder / "network.ctl.daily") << dailyNetwork(network, reservoirs);
        // The path is changed in a copy, so the network's own setup keeps pointing to the hourly
        // control file.
        ModelSetup setup = network.setup;
        setup.controlFilePath = (network.folder / "network.ctl.daily").string();
        int status = 0;
        auto module = std::make_unique<abflussmodellklasse>(status, setup, zones, 0, nullptr, 0);
        if (status != 0) std::abort();
        module->setQg(rows);
        module->checkConnectionsAndInitDischarges();
        return module;
    };
    // Both modules and the lake are built before timing and kept through all iterations, so each
    // iteration continues from the state that the last one left.
    auto plain = build(false);
    auto stored = build(true);
    BigLake big(network.diag.get());
    const double inflow = 5;
    double without = 1e300, with = 1e300, lake = 1e300;
    long day = 1;
    constexpr int kSteps = 5;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kSteps; ++k) plain->runTimeStep(24, day + k, 1, 2024);
        const auto t1 = Clock::now();
        for (int k = 0; k < kSteps; ++k) stored->runTimeStep(24, day + k, 1, 2024);
        const auto t2 = Clock::now();
        // The lake is stepped on its own with a constant inflow and the same 1440-minute interval
        // as the two networks.
        for (int k = 0; k < kSteps; ++k)
            big.sp.routeStep(nullptr, nullptr, &inflow, nullptr, 0, 1440, 0, 0, 2024, 1,
                             static_cast<int>(day + k), 24);
        const auto t3 = Clock::now();
        day += kSteps;
        // Iterations begin on days 1, 6, 11, 16 and 21 and then on day 1 again, so the last day
        // used is 25 and the date stays valid.
        if (day > 25) day = 1;
        without = std::min(without, seconds(t1 - t0) / kSteps);
        with = std::min(with, seconds(t2 - t1) / kSteps);
        lake = std::min(lake, seconds(t3 - t2) / kSteps);
    }
    state.counters["step_s"] = without;
    state.counters["step_reservoirs_s"] = with;
    state.counters["lake_step_s"] = lake;
    state.counters["lake_cells"] = BigLake::kSide * BigLake::kSide;
    // What the reservoirs and the lake add, relative to routing the network.
    state.counters["ratio"] = (with - without + lake) / without;
    plain->deleteModule();
    stored->deleteModule();
}
BENCHMARK(BM_RoutingStepWithReservoirsAndLake)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
