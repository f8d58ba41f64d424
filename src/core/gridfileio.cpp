// gridfileio: the geometry-mismatch report and the commit of a written grid or stack.
#include "core/gridfileio.h"

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "core/replacingfile.h"

namespace {

// A text no longer than count comes back whole, which also keeps the subtraction from wrapping
// below zero; a 50-character path with count 35 starts at character 15.
std::string lastChars(const std::string& text, std::size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

}  // namespace

void failGeometry(modelobject& o, InputFile& file, const std::string& path, const char* afterName,
                  const char* kind) {
    // Entry 1 is the zone grid; without a grid table the report still goes out, with an empty name
    // in its place.
    const std::string zoneName = o.gridTable ? (*o.gridTable)[1].fileName : std::string();
    const double* header = o.gridHeader;
    *o.diag << "FATAL: " << path << " has not the specified grid measures (in " << o.name
            << afterName << lastChars(zoneName, 35) << " " << lastChars(path, 35) << "\n"
            << o.ncols << " " << header[0] << "\n"
            << o.nrows << " " << header[1] << "\n"
            << o.xll << " " << header[2] << "\n"
            << o.yll << " " << header[3] << "\n"
            << o.cellsize << " " << header[4] << "\n"
            << o.nodata << " " << header[5] << "[end-entry]";
    // Closed by hand because the destructor would drop a failure. close() clears the handle even
    // when it fails, so unwinding from either throw does not close the file twice.
    if (!file.close()) {
        *o.diag << "FATAL: error closing " << kind << " " << path << "[end-entry]";
        throwCode(errorcode::kGridFileClose);
    }
    throwCode(errorcode::kGridGeometry);
}

void commitOutput(modelobject& o, ReplacingFile& out, const std::string& path) {
    // The close must succeed before the rename is tried; a failed close throws while path is still
    // untouched.
    if (!out.close()) {
        *o.diag << "FATAL: error closing " << path << "[end-entry]";
        throwCode(errorcode::kGridFileCommit);
    }
    if (!out.commit()) {
        *o.diag << "FATAL: error closing " << path << " (renaming " << out.temporaryName()
                << " failed)"
                << "[end-entry]";
        throwCode(errorcode::kGridFileCommit);
    }
}
