// The checks shared by the state-block readers of the modules.
#include "core/statefilecheck.h"

#include <cmath>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

namespace statefile {

// With 200 stored, 200.001 passes (5e-6) and 200.004 differs (2e-5). A stored 0 is compared
// exactly, which avoids dividing by zero.
bool valueDiffers(double stored, double current) {
    return stored != 0 ? std::fabs((stored - current) / stored) > 1e-5 : current != 0;
}

void throwMismatch(diagstream& diag, const char* prefix, const std::string& label, double control,
                   double stored) {
    diag << "FATAL: " << prefix << "error in storage file content reading " << label
         << ":\nvalue in actual control is:   " << control
         << "\nbut value in storage file is: " << stored << "\nKorvo throws..."
         << "[end-entry]";
    throwCode(errorcode::kStorageMismatch);
}

// Consumes the line end too, so the next read starts on the following line. An int holds c because
// EOF must stay distinct from every byte value.
void skipLine(std::FILE* file) {
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
    }
}

}  // namespace statefile
