// Reading the grids a run writes, for end-to-end tests that book water cell by cell: binary
// double grids and stacks, and the values of ASCII grids.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace testsupport {

// A binary double grid or stack: twelve header values (columns, rows, ..., levels last
// for a stack), then the values row by row from the top, the levels of a cell together.
struct BinaryGrid {
    int ncols = 0, nrows = 0, values = 1;
    std::vector<double> data;
    double at(int row, int col, int level = 0) const {
        return data[(static_cast<size_t>(row - 1) * ncols + (col - 1)) * values + level];
    }
};

// The grid (stack: levels 0..last) at path; no data when the file is missing or cut short.
inline BinaryGrid readBinary(const std::string& path, bool stack = false) {
    BinaryGrid g;
    std::ifstream in(path, std::ios::binary);
    double header[12] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in) return g;
    g.ncols = static_cast<int>(header[0]);
    g.nrows = static_cast<int>(header[1]);
    g.values = stack ? static_cast<int>(header[11]) + 1 : 1;
    g.data.resize(static_cast<size_t>(g.ncols) * g.nrows * g.values);
    in.read(reinterpret_cast<char*>(g.data.data()),
            static_cast<std::streamsize>(g.data.size() * sizeof(double)));
    if (!in) g.data.clear();
    return g;
}

// The values of an ASCII grid, row by row from the top.
inline std::vector<std::vector<double>> asciiGrid(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string key;
    double value = 0;
    int ncols = 0, nrows = 0;
    for (int i = 0; i < 6; ++i) {
        in >> key >> value;
        if (key == "ncols") ncols = static_cast<int>(value);
        if (key == "nrows") nrows = static_cast<int>(value);
    }
    std::vector<std::vector<double>> rows(nrows, std::vector<double>(ncols));
    for (auto& row : rows)
        for (double& v : row) in >> v;
    return rows;
}

}  // namespace testsupport
