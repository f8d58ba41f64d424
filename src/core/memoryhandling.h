// memory_handling: root of the model's class tree; 1-based double matrices held as
// row-pointer arrays over a few large blocks, their release and checked buffers.
#pragma once

#include <string>

class diagstream;

using Matrix = double**;     // [row][column], 1-based
using Matrix3d = double***;  // [layer][row][column] or, for stacks, [row][column][level]

class memory_handling {
  public:
    memory_handling() = default;
    virtual ~memory_handling() = default;

    virtual Matrix3d matrix3d(long firstLayer, long lastLayer, long firstRow, long lastRow,
                              long ncols, long totalLayers);
    // As matrix3d with the values left unset, for a caller that writes every value of every
    // layer itself, in a parallel loop: the memory is not cleared by one thread, and its pages
    // are mapped by the threads in consecutive runs of layers. Released with freeMatrix3d.
    Matrix3d unsetMatrix3d(long firstLayer, long lastLayer, long firstRow, long lastRow, long ncols,
                           long totalLayers);
    // As matrix3d (zeroed), the zeros written by the threads in consecutive runs of layers,
    // for a stack that a parallel loop writes in part next. Released with freeMatrix3d.
    Matrix3d clearedMatrix3d(long firstLayer, long lastLayer, long firstRow, long lastRow,
                             long ncols, long totalLayers);
    virtual void freeMatrix3d(Matrix3d m, long firstLayer, long lastLayer);
    virtual Matrix matrix(long firstRow, long lastRow, long firstColumn, long ncols, long rowCount);
    // As matrix (zeroed), with every page already mapped by the threads in consecutive runs of
    // rows, for a caller that writes most of its values in a parallel loop. Released with
    // freeMatrix.
    Matrix touchedMatrix(long firstRow, long lastRow, long firstColumn, long ncols, long rowCount);
    virtual void freeMatrix(Matrix m, long firstRow, long lastRow, long firstColumn, long ncols);
    virtual void* getMemory(long bytes, int errorCode);
    [[noreturn]] virtual void memoryError(int errorCode);
    virtual int halvingCount(double value) const;

    // The rows of each block of a matrix over firstRow..lastRow with ncols columns,
    // in allocation order; allocation and release both follow this division.
    static void blockDivision(long firstRow, long lastRow, long ncols, long* blockRows,
                              int* blockCount, int maxBlocks);

    int initialised = 0;
    diagstream* diag = nullptr;
    std::string name;

  protected:
    [[noreturn]] void fatal(const std::string& message, int code);

  private:
    enum class Fill { zeroed, unset, cleared };
    Matrix3d allocateMatrix3d(long firstLayer, long lastLayer, long firstRow, long lastRow,
                              long ncols, long totalLayers, Fill fill);
};

// Owns one matrix of memory_handling::matrix and releases it with the same division.
class MatrixHolder {
  public:
    MatrixHolder() = default;
    MatrixHolder(memory_handling& owner, long firstRow, long lastRow, long ncols, long rowCount);
    ~MatrixHolder() { reset(); }
    MatrixHolder(MatrixHolder&& other) noexcept { *this = std::move(other); }
    MatrixHolder& operator=(MatrixHolder&& other) noexcept;
    MatrixHolder(const MatrixHolder&) = delete;
    MatrixHolder& operator=(const MatrixHolder&) = delete;

    void reset();
    Matrix get() const { return m_; }
    double* operator[](long row) const { return m_[row]; }
    explicit operator bool() const { return m_ != nullptr; }

  private:
    memory_handling* owner_ = nullptr;
    Matrix m_ = nullptr;
    long firstRow_ = 0, lastRow_ = 0, ncols_ = 0;
};
