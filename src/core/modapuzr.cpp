// ModellApplication: application object and time loop of one model run.
#include "core/modapuzr.h"

#include <cstring>

#include "core/diagstream.h"
#include "core/korvoerror.h"

ModellApplication::~ModellApplication() = default;

void ModellApplication::init(diagstream* diag_, int argc, char** argv, int n) {
    diag = diag_;
    name = "ModellApplication";
    controlFileName = argv[n];
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-dumpmode") == 0) dumpMode = true;
        if (std::strcmp(argv[i], "-closeAfterDump") == 0) closeAfterDump = true;
    }
    *diag << "FATAL: model runs are not available in this build (control file " << controlFileName
          << ")" << "[end-entry]";
    throwCode(17);
}

int ModellApplication::run() { return 0; }

void ModellApplication::ClearMemory() {}
