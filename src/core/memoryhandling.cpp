// memory_handling: matrix allocation in blocks below 2^31 bytes.
#include "core/memoryhandling.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/largeblock.h"

namespace {

// Builds matrices as arrays of row pointers over a few large blocks, so callers index with their
// own row and layer numbers while neighbouring values stay adjacent. A 2D matrix is cut into
// blocks by blockDivision(), and freeMatrix() repeats that division to find the block starts, so
// both must get the same bounds and column count. A 3D matrix has one block per layer, whose start
// is kept in row pointer 0. Failures are logged if a stream is set and then thrown.
constexpr long kMaxBlockBytes = 2147480000L;
// Sizes the local arrays of both matrix() and freeMatrix(), which must pass the same limit to get
// the same division.
constexpr int kMaxBlocks = 64;
constexpr size_t kPageBytes = 4096;

// Writes one byte in every page of a fresh block of zeros or unset values (so no value
// changes): the page is mapped now, by this thread.
void touchBlock(void* block, size_t bytes) {
    // Keeps bytes - 1 below from wrapping around for an empty block.
    if (bytes == 0) return;
    auto* p = static_cast<volatile unsigned char*>(block);
    for (size_t b = 0; b < bytes; b += kPageBytes) p[b] = 0;
    // A block need not start on a page boundary, so the steps can miss its last page: 200 bytes
    // from offset 4000 of a page end in the next one.
    p[bytes - 1] = 0;
}

// touchBlock for the blocks first(i)..first(i) + bytes, i in from..to, each thread one run of
// consecutive blocks (a static division, whatever the run-time schedule). The caller's loop
// then writes mapped memory: fresh pages are not faulted by neighbouring rows of many threads
// at once, which all wait on the lock of the same page table.
template <typename First>
void touchPages(long from, long to, size_t bytes, First first) {
#pragma omp parallel for schedule(static)
    for (long i = from; i <= to; ++i) touchBlock(first(i), bytes);
}

}  // namespace

// Callers use the pointer they have just tested straight after this call, so they rely on it not
// returning.
void memory_handling::fatal(const std::string& message, int code) {
    if (diag) *diag << message.c_str() << "[end-entry]";
    throwCode(code);
}

// The smallest k with value <= 2^k, and 0 for values up to 1: 1024 gives 10, 1025 gives 11.
int memory_handling::halvingCount(double value) const {
    int count = 0;
    while (value > 1.0) {
        value /= 2.0;
        ++count;
    }
    return count;
}

// Each block takes the rows that fit into half of the next power of two above the remaining bytes.
// Rows 1 to 1000 with ncols 99 have 800 bytes each: 800824 lies below 2^20, so 524264 bytes hold
// 655 rows; then 327 rows fit into half of 2^19, and the last 18 are under a tenth of the whole.
// The result depends on the arguments alone.
void memory_handling::blockDivision(long firstRow, long lastRow, long ncols, long* blockRows,
                                    int* blockCount, int maxBlocks) {
    const long rowBytes = 8 * (ncols + 1);
    // Counts one row more than the range holds; the update in the loop does not. This shifts the
    // block sizes, not the rows covered.
    long remaining = (lastRow - firstRow + 2) * rowBytes;
    const long limit = static_cast<long>(0.1 * static_cast<double>(remaining));
    long start = firstRow;
    int count = 0;
    memory_handling counter;
    while (start <= lastRow && count < maxBlocks) {
        const int k = counter.halvingCount(static_cast<double>(remaining + 24));
        const double power = std::ldexp(1.0, k);
        const double half = std::ldexp(1.0, k - 1);
        // The rest goes into one block when it is at most a tenth of the whole, when half the
        // power cannot hold a row, or when only one slot is left.
        if ((remaining <= limit && power < kMaxBlockBytes) || rowBytes + 24 > half ||
            count == maxBlocks - 1) {
            blockRows[count++] = lastRow - start + 1;
            break;
        }
        long blockBytes = static_cast<long>(half) - 24;
        // Takes effect from half = 2^31 on, where 2147483624 is cut to the limit.
        if (blockBytes > kMaxBlockBytes) blockBytes = kMaxBlockBytes;
        long n = blockBytes / rowBytes;
        if (n < 1) n = 1;
        if (n > lastRow - start + 1) n = lastRow - start + 1;
        blockRows[count++] = n;
        start += n;
        remaining = (lastRow + 1 - start) * rowBytes;
        if (remaining <= 0) break;
    }
    *blockCount = count;
}

// Rows hold ncols + 1 values, so columns 0 to ncols are valid. Pointers run from 0 to rowCount, or
// to lastRow when rowCount is not positive; those outside firstRow..lastRow stay null. A positive
// rowCount must not be below lastRow.
Matrix memory_handling::matrix(long firstRow, long lastRow, long, long ncols, long rowCount) {
    const long rowValues = ncols + 1;
    if (8 * rowValues + 24 > kMaxBlockBytes) fatal("FATAL: too long matrix rows", 1);
    const long pointers = (rowCount > 0 ? rowCount : lastRow) + 1;
    auto rows = static_cast<Matrix>(
        std::calloc(static_cast<size_t>(pointers > 0 ? pointers : 1), sizeof(double*)));
    if (rows == nullptr) fatal("FATAL: memory allocation error 1 in matrix()", 1);
    // An empty range gives only null pointers, and freeMatrix() then releases no block.
    if (lastRow < firstRow) return rows;
    long blockRows[kMaxBlocks];
    int blocks = 0;
    blockDivision(firstRow, lastRow, ncols, blockRows, &blocks, kMaxBlocks);
    size_t bytes[kMaxBlocks];
    void* starts[kMaxBlocks];
    for (int b = 0; b < blocks; ++b)
        bytes[b] = static_cast<size_t>(blockRows[b] * rowValues) * sizeof(double);
    if (!largeblock::allocateGroup(bytes, static_cast<size_t>(blocks), true, starts))
        fatal("FATAL: memory allocation error 2 in matrix()", 1);
    long row = firstRow;
    for (int b = 0; b < blocks; ++b) {
        auto block = static_cast<double*>(starts[b]);
        // The first row of each block points at the block's start, the address freeMatrix() hands
        // to release().
        for (long r = 0; r < blockRows[b]; ++r) rows[row + r] = block + r * rowValues;
        row += blockRows[b];
    }
    return rows;
}

// The values stay zero, since touching writes only zeros; released with freeMatrix() like any
// other matrix.
Matrix memory_handling::touchedMatrix(long firstRow, long lastRow, long firstColumn, long ncols,
                                      long rowCount) {
    const Matrix m = matrix(firstRow, lastRow, firstColumn, ncols, rowCount);
    touchPages(firstRow, lastRow, static_cast<size_t>(ncols + 1) * sizeof(double),
               [m](long row) { return m[row]; });
    return m;
}

void memory_handling::freeMatrix(Matrix m, long firstRow, long lastRow, long, long ncols) {
    if (m == nullptr) return;
    if (8 * (ncols + 1) + 24 > kMaxBlockBytes) fatal("FATAL: too long matrix rows", 1);
    if (lastRow >= firstRow) {
        long blockRows[kMaxBlocks];
        int blocks = 0;
        blockDivision(firstRow, lastRow, ncols, blockRows, &blocks, kMaxBlocks);
        long row = firstRow;
        for (int b = 0; b < blocks; ++b) {
            // row steps from block to block, in the example of blockDivision() over rows 1, 656
            // and 983.
            largeblock::release(m[row]);
            m[row] = nullptr;
            row += blockRows[b];
        }
    }
    std::free(m);
}

Matrix3d memory_handling::matrix3d(long firstLayer, long lastLayer, long firstRow, long lastRow,
                                   long ncols, long totalLayers) {
    return allocateMatrix3d(firstLayer, lastLayer, firstRow, lastRow, ncols, totalLayers,
                            Fill::zeroed);
}

// Values must be written before they are read: touching the pages sets only single bytes.
Matrix3d memory_handling::unsetMatrix3d(long firstLayer, long lastLayer, long firstRow,
                                        long lastRow, long ncols, long totalLayers) {
    return allocateMatrix3d(firstLayer, lastLayer, firstRow, lastRow, ncols, totalLayers,
                            Fill::unset);
}

// Zeros as from matrix3d(), but written by the threads, layer by layer.
Matrix3d memory_handling::clearedMatrix3d(long firstLayer, long lastLayer, long firstRow,
                                          long lastRow, long ncols, long totalLayers) {
    return allocateMatrix3d(firstLayer, lastLayer, firstRow, lastRow, ncols, totalLayers,
                            Fill::cleared);
}

Matrix3d memory_handling::allocateMatrix3d(long firstLayer, long lastLayer, long firstRow,
                                           long lastRow, long ncols, long totalLayers, Fill fill) {
    const bool zeroed = fill == Fill::zeroed;
    const long layerCount = (totalLayers > 0 ? totalLayers : lastLayer) + 1;
    auto layers =
        static_cast<Matrix3d>(std::calloc(static_cast<size_t>(layerCount), sizeof(Matrix)));
    if (layers == nullptr) fatal("FATAL: memory allocation error (1) in 3_d_matrix()", 1);
    // Rows count from 0 whatever firstRow is: lastRow 10 and ncols 4 give 55 values, and row 3
    // starts at value 15.
    const auto values = static_cast<size_t>((lastRow + 1) * (ncols + 1));
    const auto pointers = static_cast<size_t>(lastRow + 1);
    // Row r of a layer starts at value r * (ncols + 1) of its block; rows before firstRow
    // other than row 0 (the block itself) hold no pointer.
    auto pointRows = [&](Matrix rows) {
        // Needed for pointer arrays from malloc, whose entries are unset.
        for (long r = 1; r < firstRow; ++r) rows[r] = nullptr;
        for (long r = firstRow; r <= lastRow; ++r) rows[r] = rows[0] + r * (ncols + 1);
    };
    for (long layer = firstLayer; layer <= lastLayer; ++layer) {
        auto rows = static_cast<Matrix>(zeroed ? std::calloc(pointers, sizeof(double*))
                                               : std::malloc(pointers * sizeof(double*)));
        if (rows == nullptr) fatal("FATAL: memory allocation error (2) in 3_d_matrix()", 1);
        layers[layer] = rows;
    }
    // The layers' blocks together: the stacks of many small layers are mapped as one.
    if (lastLayer >= firstLayer) {
        const auto count = static_cast<size_t>(lastLayer - firstLayer + 1);
        std::vector<size_t> bytes(count, values * sizeof(double));
        std::vector<void*> blocks(count);
        if (!largeblock::allocateGroup(bytes.data(), count, zeroed, blocks.data()))
            fatal("FATAL: memory allocation error (3) in 3_d_matrix()", 1);
        for (long layer = firstLayer; layer <= lastLayer; ++layer) {
            Matrix rows = layers[layer];
            // Must come before pointRows(), which derives the other rows from this pointer.
            rows[0] = static_cast<double*>(blocks[static_cast<size_t>(layer - firstLayer)]);
            if (zeroed) pointRows(rows);
        }
    }
    if (!zeroed) {
        // Each thread points the rows and maps the pages of one run of consecutive layers.
#pragma omp parallel for schedule(static)
        for (long layer = firstLayer; layer <= lastLayer; ++layer) {
            pointRows(layers[layer]);
            // The memset writes every page itself, so cleared layers need no touchBlock().
            if (fill == Fill::cleared)
                std::memset(layers[layer][0], 0, values * sizeof(double));
            else
                touchBlock(layers[layer][0], values * sizeof(double));
        }
    }
    return layers;
}

// Needs no row bounds, as each layer's row 0 holds its block; layers without rows are skipped.
void memory_handling::freeMatrix3d(Matrix3d m, long firstLayer, long lastLayer) {
    if (m == nullptr) return;
    for (long layer = firstLayer; layer <= lastLayer; ++layer) {
        if (m[layer] == nullptr) continue;
        largeblock::release(m[layer][0]);
        std::free(m[layer]);
    }
    std::free(m);
}

// Zeroed memory from the C heap, to be released with std::free. A size of zero or less still asks
// for one byte, so a null pointer can only mean failure.
void* memory_handling::getMemory(long bytes, int errorCode) {
    void* memory = std::calloc(static_cast<size_t>(bytes > 0 ? bytes : 1), 1);
    if (memory == nullptr) memoryError(errorCode);
    return memory;
}

// errorCode appears only in the message; the code thrown is the same for every caller, unlike in
// fatal().
void memory_handling::memoryError(int errorCode) {
    if (diag)
        *diag << "FATAL: memory allocation error in " << name << " (" << errorCode << ")"
              << "[end-entry]";
    throwCode(errorcode::kMemoryAllocation);
}

// Keeps the bounds because freeMatrix() needs them again. The owner must outlive the holder, which
// stores only its address.
MatrixHolder::MatrixHolder(memory_handling& owner, long firstRow, long lastRow, long ncols,
                           long rowCount)
    : owner_(&owner),
      m_(owner.matrix(firstRow, lastRow, 1, ncols, rowCount)),
      firstRow_(firstRow),
      lastRow_(lastRow),
      ncols_(ncols) {}

// Releases the matrix held so far, then leaves other without one, so its reset() does nothing.
// Without the self-test, a move onto itself would free the matrix.
MatrixHolder& MatrixHolder::operator=(MatrixHolder&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
        m_ = std::exchange(other.m_, nullptr);
        firstRow_ = other.firstRow_;
        lastRow_ = other.lastRow_;
        ncols_ = other.ncols_;
    }
    return *this;
}

// Can be called repeatedly, as the pointer is null after the first call.
void MatrixHolder::reset() {
    if (m_ != nullptr && owner_ != nullptr) owner_->freeMatrix(m_, firstRow_, lastRow_, 1, ncols_);
    m_ = nullptr;
}
