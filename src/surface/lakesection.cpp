// The "[lake_model]" section of the surface modules.
#include "surface/lakesection.h"

#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

// Reads the module's lake settings in stages: the grid check comes before the control file is
// opened, the flow control decides whether anything more is read, and the grid pointers are filled
// last. An early return leaves the caller's LakeGrids untouched, so its default flow control of 0
// stands.
void readLakeSection(modelobject& m, const std::string& sectionText, LakeGrids& lakes,
                     const std::function<void()>& readMore) {
    diagstream& diag = *m.diag;
    if (m.findGrid("lake_codes", false) == 0) {
        diag << "INFO: no LAKE-grid was found in " << m.name << "\n"
             << "Lake modelling is switched off for " << m.name << "."
             << "[end-entry]";
        return;
    }
    if (!m.openControlFile()) {
        diag << "FATAL: error opening " << m.controlFilePath << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    try {
        m.findSection(sectionText, true);
        std::string rest;
        m.readValue(m.controlFile, lakes.flowControl, "flow control parameter for " + sectionText,
                    rest);
        // Overrides the value just read, so a section with flow control 1 still ends with 0 here
        // and skips readMore and both grids.
        if (m.hruMode) lakes.flowControl = 0;
        if (lakes.flowControl != 0) {
            // Runs while the control file is still open and before either grid pointer is set, so
            // the callback cannot use them yet.
            readMore();
            lakes.lakeCodes = (*m.gridTable)[m.findGrid("lake_codes", false)].data;
            // Index 0 means not found; the second name is tried only then.
            int pond = m.findGrid("ponding_storage", false);
            if (pond == 0) pond = m.findGrid("ponding_storage_top", false);
            if (pond == 0) {
                diag << "FATAL: \n=======================================\n"
                     << "!!!! ERROR !!!! \n\n"
                     << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                     << "\nboth grids as well as the MAXPOND grid must be present."
                     << "\n\n=======================================\n"
                     << "[end-entry]";
                throwCode(errorcode::kLakePondMissing);
            }
            lakes.pondingStorage = (*m.gridTable)[pond].data;
        }
    } catch (...) {
        // Also reached when readMore throws.
        m.closeControlFile();
        throw;
    }
    std::FILE* file = m.controlFile;
    // Cleared before closing, so a failed close leaves no stale handle in the module.
    m.controlFile = nullptr;
    if (std::fclose(file) != 0) {
        diag << "FATAL: error closing " << m.controlFilePath
             << "after reading initialization method for " << sectionText << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
}
