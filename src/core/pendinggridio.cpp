// Placeholder bodies of the grid and stack file operations until their readers and
// writers are built; every call fails with the read or write error code.
#include "core/korvoerror.h"
#include "core/modelobject.h"

int modelobject::readStack(const std::string&, Matrix3d*, bool) { throwCode(22); }
void modelobject::readGrid(const std::string&, Matrix*, int, bool, bool, double, bool, int, int, bool) {
    throwCode(22);
}
void modelobject::writeStack(const std::string&, Matrix3d, int, bool, bool) { throwCode(26); }
void modelobject::writeGrid(const std::string&, Matrix, bool, bool) { throwCode(26); }
void modelobject::writeGridMasked(const std::string&, Matrix, bool, bool) { throwCode(26); }
