// Block division of matrices and their allocation and release.
#include "core/memoryhandling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compares the row blocks that blockDivision reports with the pointers that the matrix allocators
// hand out. Rows outside the requested range are null, a row has one value more than its last
// column because column 0 is stored too, and neighbouring rows are adjacent only within one block.
// A matrix must be freed with the bounds it was allocated with, as the division is derived from
// them. The stacks of layers are checked the same way, through a flat view starting at row 0 of
// each layer.
struct DivisionCase {
    long rows, cols;
    std::vector<long> blocks;
};

void PrintTo(const DivisionCase& c, std::ostream* os) { *os << c.rows << " x " << c.cols; }

class BlockDivision : public ::testing::TestWithParam<DivisionCase> {};

TEST_P(BlockDivision, MatchesPowerOfTwoRule) {
    const DivisionCase& c = GetParam();
    long blockRows[64];
    int count = 0;
    // The last argument is the capacity of blockRows; only the first count entries are filled, so
    // the comparison stops there.
    memory_handling::blockDivision(1, c.rows, c.cols, blockRows, &count, 64);
    EXPECT_EQ(std::vector<long>(blockRows, blockRows + count), c.blocks);
}

// With 1000 columns a row takes 1001 values: 523 rows are 523523 values and fit into 2^19 =
// 524288, a 524th would not. Next come 261 rows within 2^18 and 130 within 2^17, and the last
// block takes the remaining 86.
INSTANTIATE_TEST_SUITE_P(Grids, BlockDivision,
                         ::testing::Values(DivisionCase{1, 10, {1}},
                                           DivisionCase{1000, 1000, {523, 261, 130, 86}},
                                           DivisionCase{20000, 20000, {13421, 3355, 1677, 1547}}),
                         [](const auto& info) {
                             return "Rows" + std::to_string(info.param.rows) + "_Cols" +
                                    std::to_string(info.param.cols);
                         });

TEST(Matrix, RowsAreContiguousInsideBlocksAndZeroed) {
    memory_handling m;
    Matrix grid = m.matrix(1, 1000, 1, 1000, 1000);
    EXPECT_EQ(grid[0], nullptr);
    // The loop ends at row 523, the last of the first block: the next row lies in another
    // allocation, where a pointer difference has no meaning.
    for (long r = 1; r < 523; ++r) EXPECT_EQ(grid[r + 1] - grid[r], 1001);
    EXPECT_EQ(grid[1000][1000], 0.0);
    grid[1000][1000] = 5;
    m.freeMatrix(grid, 1, 1000, 1, 1000);
}

TEST(Matrix, OnlyOwnRowsHaveStorage) {
    memory_handling m;
    Matrix grid = m.matrix(3, 5, 1, 4, 8);
    EXPECT_EQ(grid[1], nullptr);
    EXPECT_EQ(grid[2], nullptr);
    EXPECT_NE(grid[3], nullptr);
    EXPECT_EQ(grid[6], nullptr);
    m.freeMatrix(grid, 3, 5, 1, 4);
}

TEST(Matrix3d, RowZeroPointsAtBlockAndRowsBeforeFirstAreNull) {
    memory_handling m;
    Matrix3d cube = m.matrix3d(1, 2, 3, 5, 4, 2);
    for (int layer = 1; layer <= 2; ++layer) {
        EXPECT_NE(cube[layer][0], nullptr);
        EXPECT_EQ(cube[layer][1], nullptr);
        EXPECT_EQ(cube[layer][2], nullptr);
        // Row r starts r * 5 values into the layer's block (columns 0 to 4), counted from row 0
        // even though the first row is 3.
        EXPECT_EQ(cube[layer][3], cube[layer][0] + 3 * 5);
        EXPECT_EQ(cube[layer][5][4], 0.0);
    }
    m.freeMatrix3d(cube, 1, 2);
}

// Mapped in advance, on several threads: the rows of the plain allocation, contiguous inside
// each block of its division, and zeros everywhere.
TEST(Matrix, TouchedMatrixHasThePlainLayoutAndZeros) {
    memory_handling m;
    const struct {
        long firstRow, lastRow, ncols;
    } cases[] = {{1, 1000, 1000}, {3, 5, 4}, {1, 7, 1}, {2, 2, 600}};
    for (const auto& c : cases) {
        long blockRows[64];
        int blocks = 0;
        memory_handling::blockDivision(c.firstRow, c.lastRow, c.ncols, blockRows, &blocks, 64);
        Matrix touched = m.touchedMatrix(c.firstRow, c.lastRow, 1, c.ncols, c.lastRow + 2);
        for (long r = 0; r < c.firstRow; ++r) EXPECT_EQ(touched[r], nullptr) << r;
        for (long r = c.lastRow + 1; r <= c.lastRow + 2; ++r) EXPECT_EQ(touched[r], nullptr) << r;
        long first = c.firstRow;
        for (int b = 0; b < blocks; ++b) {
            // Starts at the second row of the block, so that no difference is taken across two
            // blocks.
            for (long r = first + 1; r < first + blockRows[b]; ++r)
                EXPECT_EQ(touched[r] - touched[r - 1], c.ncols + 1) << r;
            first += blockRows[b];
        }
        for (long r = c.firstRow; r <= c.lastRow; ++r)
            for (long col = 0; col <= c.ncols; ++col) ASSERT_EQ(touched[r][col], 0.0) << r;
        m.freeMatrix(touched, c.firstRow, c.lastRow, 1, c.ncols);
    }
}

TEST(Matrix3d, UnsetStackHasTheZeroedLayoutAndKeepsWhatIsWritten) {
    memory_handling m;
    Matrix3d zeroed = m.matrix3d(2, 40, 3, 30, 5, 41);
    Matrix3d unset = m.unsetMatrix3d(2, 40, 3, 30, 5, 41);
    EXPECT_EQ(unset[0], nullptr);
    EXPECT_EQ(unset[1], nullptr);
    for (long layer = 2; layer <= 40; ++layer) {
        EXPECT_EQ(unset[layer][1], nullptr);
        EXPECT_EQ(unset[layer][2], nullptr);
        for (long r = 3; r <= 30; ++r)
            EXPECT_EQ(unset[layer][r] - unset[layer][0], zeroed[layer][r] - zeroed[layer][0]);
        // Fills the layer through row 0 alone, 31 rows of 6 values; nothing is read before, since
        // the contents start out undefined.
        for (long r = 0; r <= 30; ++r)
            for (long k = 0; k <= 5; ++k) unset[layer][0][r * 6 + k] = 100 * layer + 10 * r + k;
    }
    // Read back after the last layer is written, so overlapping layers would show: layer 2 must
    // still hold 200 + 300 + 5 = 505.
    for (long layer = 2; layer <= 40; ++layer)
        EXPECT_EQ(unset[layer][30][5], 100 * layer + 305) << layer;
    m.freeMatrix3d(zeroed, 2, 40);
    m.freeMatrix3d(unset, 2, 40);
}

// Cleared by the threads, also where the memory held other values before: the zeros of
// the serial allocation in the same layout.
TEST(Matrix3d, ClearedStackHoldsZerosInTheZeroedLayout) {
    memory_handling m;
    for (int round = 0; round < 3; ++round) {
        Matrix3d used = m.unsetMatrix3d(1, 60, 2, 40, 3, 60);
        // Leaves sevens in the memory before it is released, so that the next allocation may get
        // used memory back instead of fresh zeros.
        for (long layer = 1; layer <= 60; ++layer)
            for (long v = 0; v < 41 * 4; ++v) used[layer][0][v] = 7;
        m.freeMatrix3d(used, 1, 60);
        Matrix3d cleared = m.clearedMatrix3d(1, 60, 2, 40, 3, 60);
        for (long layer = 1; layer <= 60; ++layer) {
            EXPECT_EQ(cleared[layer][1], nullptr);
            EXPECT_EQ(cleared[layer][2], cleared[layer][0] + 2 * 4);
            EXPECT_EQ(cleared[layer][40], cleared[layer][0] + 40 * 4);
            for (long v = 0; v < 41 * 4; ++v) ASSERT_EQ(cleared[layer][0][v], 0.0) << layer;
        }
        m.freeMatrix3d(cleared, 1, 60);
    }
}

TEST(MemoryHandling, HalvingCount) {
    memory_handling m;
    // Counts halvings until the value is at most 1: 9 gives 4.5, 2.25, 1.125, 0.5625 and thus 4,
    // while 8 reaches 1 after 3.
    const std::pair<double, int> cases[] = {{1, 0}, {1.5, 1},   {8, 3},
                                            {9, 4}, {1024, 10}, {1025, 11}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(m.halvingCount(value), expected) << value;
}

TEST(MatrixHolder, ReleasesWithTheSameDivision) {
    memory_handling m;
    // Declared after m, so both holders are destroyed before it.
    MatrixHolder holder(m, 1, 1000, 1000, 1000);
    holder[1000][1000] = 1;
    MatrixHolder moved = std::move(holder);
    EXPECT_FALSE(holder);
    EXPECT_EQ(moved[1000][1000], 1);
}

}  // namespace
