// Zone sums of a row-parallel cell pass: each target keeps its own zones and weights, a
// statistics file that writes nothing takes no sums, and a row that fails adds nothing.
#include "core/rowzonesums.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/memoryhandling.h"
#include "core/zonalstatistic.h"
#include "support/testsupport.h"

namespace {

constexpr int kRows = 37, kCols = 23;

class RowZoneSumsTest : public ::testing::Test {
  protected:
    RowZoneSumsTest() : diag(console, dir.file("diag.xml"), 4) {
        weights = memory.matrix(1, kRows, 1, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                weights[r][c] = (r + c) % 6 == 0 ? -9999 : 0.25 * (1 + (r * c) % 4);
    }
    ~RowZoneSumsTest() override { memory.freeMatrix(weights, 1, kRows, 1, kCols); }
    std::unique_ptr<zonalstatistic> file(int statcode, std::vector<zonerecord>& zones,
                                         const std::string& name) {
        std::string path = dir.file(name);
        int status = -1;
        zonesPointer = zones.data();
        auto s = std::make_unique<zonalstatistic>(status, &diag, weights, kRows, kCols,
                                                  &zonesPointer, static_cast<int>(zones.size()) - 1,
                                                  statcode, 3, path, "", 0, nullptr);
        EXPECT_EQ(status, 0);
        return s;
    }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    memory_handling memory;
    Matrix weights = nullptr;
    zonerecord* zonesPointer = nullptr;
};

// Three targets of 3, 5 and 2 zones: plain sums, a file's weighted values and a file that
// writes nothing; the weighted file also takes, at every second cell, the value of the cell
// in the mirrored row with that row's weight. Values and weights are multiples of 1/4, so
// every order of the additions gives the exact sums computed cell by cell below.
TEST_F(RowZoneSumsTest, TargetsKeepTheirOwnZonesAndWeightsOnAnyThreadCount) {
    for (int threads : {1, 5}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        omp_set_schedule(omp_sched_dynamic, 1);
        std::vector<zonerecord> plain(4), weighted(6), silent(3);
        auto weightedFile = file(2001, weighted, "weighted.txt");
        auto silentFile = file(1, silent, "silent.txt");
        RowZoneSums sums;
        sums.clearTargets();
        const int a = sums.target(plain.data(), 3);
        const int b = sums.target(weightedFile.get());
        EXPECT_EQ(sums.target(silentFile.get()), -1);
        EXPECT_EQ(sums.target(nullptr), -1);
        auto value = [](int r, int c) { return 0.25 * ((r * 7 + c * 3) % 17) - 2; };
        auto zoneA = [](int r, int c) { return 1 + (r + 2 * c) % 3; };
        auto zoneB = [](int r, int c) { return 1 + (r / 4 + c) % 5; };
        sums.forRows(1, kRows, [&](int r, RowZoneSums::Row& row) {
            for (int c = 1; c <= kCols; ++c) {
                row.add(a, zoneA(r, c), 1, 0.5, value(r, c));
                row.addValue(b, r, c, zoneB(r, c), value(r, c), 0.5);
                row.addValue(-1, r, c, 1, 1e300, 1);
                const int mirrored = kRows + 1 - r;
                if (c % 2 == 0) row.addValue(b, mirrored, c, zoneB(r, c), value(mirrored, c), 2);
            }
        });
        std::vector<zonerecord> expectedA(4), expectedB(6);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                zonerecord& x = expectedA[zoneA(r, c)];
                x.n += 1;
                x.RelCellSum += 0.5;
                x.sx += value(r, c);
                // A nodata weight counts the cell with weight 1.
                const double w = weights[r][c] == -9999 ? 1 : weights[r][c];
                zonerecord& y = expectedB[zoneB(r, c)];
                y.n += 0.5;
                y.RelCellSum += 0.5 * w;
                y.sx += 0.5 * w * value(r, c);
                if (c % 2 == 0) {
                    const int mirrored = kRows + 1 - r;
                    const double wm = weights[mirrored][c] == -9999 ? 1 : weights[mirrored][c];
                    y.n += 2;
                    y.RelCellSum += 2 * wm;
                    y.sx += 2 * wm * value(mirrored, c);
                }
            }
        for (int z = 0; z <= 3; ++z) {
            EXPECT_EQ(plain[z].n, expectedA[z].n) << z;
            EXPECT_EQ(plain[z].RelCellSum, expectedA[z].RelCellSum) << z;
            EXPECT_EQ(plain[z].sx, expectedA[z].sx) << z;
        }
        for (int z = 0; z <= 5; ++z) {
            EXPECT_EQ(weighted[z].n, expectedB[z].n) << z;
            EXPECT_EQ(weighted[z].RelCellSum, expectedB[z].RelCellSum) << z;
            EXPECT_EQ(weighted[z].sx, expectedB[z].sx) << z;
        }
        for (const zonerecord& z : silent) EXPECT_EQ(z.n + z.sx + z.RelCellSum, 0);
    }
    omp_set_num_threads(omp_get_num_procs());
}

// A row that throws: the error comes out of the pass and no row's sums reach the records.
TEST_F(RowZoneSumsTest, ARowThatThrowsAddsNothing) {
    omp_set_num_threads(3);
    std::vector<zonerecord> zones(3);
    RowZoneSums sums;
    const int t = sums.target(zones.data(), 2);
    const int code = testsupport::codeOf([&] {
        sums.forRows(1, kRows, [&](int r, RowZoneSums::Row& row) {
            row.add(t, 1 + r % 2, 1, 1, r);
            if (r == 17) throwCode(42);
        });
    });
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(code, 42);
    for (const zonerecord& z : zones) EXPECT_EQ(z.n + z.sx + z.RelCellSum, 0);
}

}  // namespace
