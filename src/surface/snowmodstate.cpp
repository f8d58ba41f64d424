// schneemodellklasse: the block "[snow_model]" of the state file: the outflows of the
// three glacier storages of every subbasin.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"
#include "core/statefilecheck.h"
#include "surface/snowmod.h"

using statefile::skipLine;

// Start modes 2 and 4 return before the name is stored. A file that is missing or lacks the block
// only gives warnings and leaves the values alone, but a wrong subbasin count or code ends the
// reading with an error.
void schneemodellklasse::readStorageContent(const char* fileName, int startMode) {
    if (fileName == nullptr || startMode == 2 || startMode == 4) return;
    // Stored even when nothing is read below, as writeStorageContent writes only if a name is
    // known.
    storageFileName = fileName;
    if (startMode == 0 || Qice_slr.empty() || Qfirn_slr.empty() || Qsnow_slr.empty()) return;
    const std::string path = addDirectory(inputDirectory, *storageFileName);
    const char* coldStart =
        "WARNING: glacier model will be run with cold start initialization values";
    std::FILE* file = std::fopen(path.c_str(), "rt");
    if (file == nullptr) {
        *diag << "WARNING: in snow/glacier model: error opening storage content file " << path
              << "[end-entry]";
        *diag << coldStart << "[end-entry]";
        return;
    }
    stateFile_ = file;
    // Closes the file on every way out, including the errors thrown below, and resets stateFile_
    // so that checkStorageValue cannot read from a closed file.
    struct Closer {
        schneemodellklasse& owner;
        ~Closer() {
            if (owner.stateFile_) std::fclose(owner.stateFile_);
            owner.stateFile_ = nullptr;
        }
    } closer{*this};
    char line[1201];
    bool found = false;
    // Longer lines arrive in pieces of 1200 characters. A last line without a line end sets the
    // end-of-file state and is not searched; no values could follow it anyway.
    while (std::fgets(line, sizeof line, file) != nullptr && !std::feof(file))
        if (std::strstr(line, "snow_model") != nullptr) {
            found = true;
            break;
        }
    if (!found) {
        *diag << "WARNING: in snow/glacier model: [snow_model] not found in storage content file "
              << path << "[end-entry]";
        *diag << coldStart << "[end-entry]";
        return;
    }
    // Passed as the stored value when there is no number to show.
    const double unreadable = std::numeric_limits<double>::quiet_NaN();
    int count = 0;
    if (std::fscanf(file, "%d", &count) != 1)
        throwStorageMismatch("number of subbasins", subbasinCount, unreadable);
    // Drops the remark behind the count, so that the next read starts at the first value line.
    skipLine(file);
    if (count != subbasinCount) throwStorageMismatch("number of subbasins", subbasinCount, count);
    const struct {
        std::vector<double>* values;
        const char* name;
    } storages[] = {{&Qice_slr, "Qice_slr"}, {&Qfirn_slr, "Qfirn_slr"}, {&Qsnow_slr, "Qsnow_slr"}};
    // The lines must come as writeStorageContent puts them: for each subbasin ice, firn and snow,
    // each with the subbasin number in front. A number out of step is an error, as the values
    // would land in the wrong place.
    for (int i = 1; i <= subbasinCount; ++i)
        for (const auto& s : storages) {
            int index = 0;
            if (std::fscanf(file, "%d", &index) != 1)
                throwStorageMismatch("subbasin code", i, unreadable);
            if (index != i) throwStorageMismatch("subbasin code", i, index);
            double value = 0;
            // An unreadable value keeps the present one. The rest of the line is skipped in both
            // cases, so the next line is still read from its start.
            if (std::fscanf(file, "%lf", &value) == 1)
                (*s.values)[i] = value;
            else
                *diag << "WARNING: in snow/glacier model: the " << s.name << " value of subbasin "
                      << i << " in storage content file " << path
                      << " cannot be read; the value from [ice_firn] is kept"
                      << "[end-entry]";
            skipLine(file);
        }
}

void schneemodellklasse::writeStorageContent(bool append) {
    if (!storageFileName) return;
    const std::string path = addDirectory(outputDirectory, *storageFileName);
    std::FILE* file = std::fopen(path.c_str(), append ? "a" : "w");
    if (file == nullptr) {
        *diag << "WARNING: in snow/glacier model: cannot write the storage content to " << path
              << "[end-entry]";
        return;
    }
    // The reader searches for the text snow_model and takes only the number from the second line;
    // the remark in brackets is skipped.
    std::string text = "[snow_model]\n" + std::to_string(subbasinCount) + " (number of subasins)\n";
    const struct {
        const std::vector<double>* values;
        const char* comment;
    } storages[] = {{&Qice_slr, "(TG code and Qice_slr value)\n"},
                    {&Qfirn_slr, "(TG code and Qfirn_slr value)\n"},
                    {&Qsnow_slr, "(TG code and Qsnow_slr value)\n"}};
    // One character more than the longest number, for the closing zero.
    char number[gridtext::kMaxNumberChars + 1];
    for (int i = 1; i <= subbasinCount; ++i)
        for (const auto& s : storages) {
            // A storage without an entry for this subbasin is written as 0, so the block keeps
            // three lines per subbasin.
            const double value = static_cast<size_t>(i) < s.values->size() ? (*s.values)[i] : 0;
            // The shortest text that reads back as the same value.
            *gridtext::formatShortest(number, value) = '\0';
            text += std::to_string(i) + "\t" + number + s.comment;
        }
    text += "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The file is closed first, whether or not the write succeeded. Buffered text may fail only at
    // closing, so both results count.
    if (std::fclose(file) != 0 || !written)
        *diag << "WARNING: in snow/glacier model: cannot write the storage content to " << path
              << "[end-entry]";
}

void schneemodellklasse::throwStorageMismatch(const std::string& what, double control,
                                              double stored) {
    statefile::throwMismatch(*diag, "(snow model) ", what, control, stored);
}

// Takes the next number from the open state file, so calls must follow the order of the stored
// values. Outside readStorageContent stateFile_ is null and the check ends in the mismatch error;
// current is only read.
void schneemodellklasse::checkStorageValue(double* current, const std::string& what) {
    double stored = 0;
    if (stateFile_ == nullptr || std::fscanf(stateFile_, "%lf", &stored) != 1)
        throwStorageMismatch(what, *current, std::numeric_limits<double>::quiet_NaN());
    if (statefile::valueDiffers(stored, *current)) throwStorageMismatch(what, *current, stored);
}
