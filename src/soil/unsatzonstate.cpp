// unsatzonmodellklasse: the block "[unsatzon_model]" of the state file: the per-subbasin
// parameters, the flow-time zone records and the outflows of the subbasins' linear
// storages of water and every tracer.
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
#include "soil/unsatzon.h"

namespace {

// The formatter returns the end of what it wrote, so exactly those characters are appended and no
// terminating zero is needed. The buffer has to hold the longest number either formatter can
// produce.
void appendNumber(std::string& text, double value, char* (*format)(char*, double)) {
    char number[gridtext::kMaxNumberChars];
    text.append(number, format(number, value));
}

void appendInt(std::string& text, long value) { text += std::to_string(value); }

// What a value that cannot be read shows in a mismatch entry.
constexpr double kUnreadable = std::numeric_limits<double>::quiet_NaN();

}  // namespace

using statefile::skipLine;

// Order and line layout are a contract with readStorageContent, which reads the values in the same
// sequence and skips the bracketed remarks with skipLine. A change here needs the matching change
// there.
std::string unsatzonmodellklasse::storageBlock() const {
    const int n = zoneCount;
    std::string text = "[unsatzon_model]\n";
    appendInt(text, n);
    text += " (number of subasins)\n";
    for (int i = 1; i <= n; ++i) {
        char code[64];
        std::snprintf(code, sizeof code, "%.0f\t", subbasinCodes[i]);
        text += code;
    }
    text += "(code)\n";
    // The parameters are only compared when read, so six digits suffice for them.
    const struct {
        const std::vector<double>* values;
        const char* comment;
    } rows[] = {
        {&kelsqd, "(kelsqd in min)\n"},
        {&kelsqi, "(kelsqi in min)\n"},
        {&drainageDensity, "(drainage density)\n"},
        {&kelsqlat,
         "(inverse recession constant for baseflow [needed when using no groundwater model])\n"},
        {&Q0, "(max. baseflow [needed when using no groundwater model])\n"},
        {&snowRunoffFraction, "(surface runoff fraction of snowmelt)\n"},
    };
    for (const auto& row : rows) {
        for (int i = 1; i <= n; ++i) {
            appendNumber(text, (*row.values)[i], gridtext::formatG);
            text += ' ';
        }
        text += row.comment;
    }
    appendInt(text, tracerCount);
    text += " (number of tracers)\n";
    // The storages are continued from the file: every value in the shortest text that
    // reads back to the same double.
    auto appendRecord = [&](const zonerecord& z, const char* comment) {
        // readRecord assigns the five fields by position, so this order must stay.
        for (double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum}) {
            appendNumber(text, v, gridtext::formatShortest);
            text += ' ';
        }
        text += comment;
    };
    // Index 0 is the water itself; the tracers follow as 1 to tracerCount.
    for (int k = 0; k <= tracerCount; ++k) {
        appendInt(text, k);
        text += " (0=runoff, 1...9 = tracers)\n";
        for (int j = 1; j <= n; ++j) {
            // The number of flow-time records differs between subbasins. It is written in front of
            // them so that the reader can compare it with its own count before it reads any.
            const int zones = static_cast<int>(zoneCounts[j]);
            text += std::to_string(j) + ' ' + std::to_string(zones) + " (zone " +
                    std::to_string(j) + " and maxzeit)\n";
            for (int z = 1; z <= zones; ++z) {
                appendRecord(zoneFZT_QD[k][j][z],
                             "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
                appendRecord(zoneFZT_QI[k][j][z],
                             "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
            }
            // Shared tail of the two remarks below: for k = 0 and j = 3 they read (QDd[0][3]) and
            // (QIi[0][3]).
            const std::string index = "[" + std::to_string(k) + "][" + std::to_string(j) + "])\n";
            appendNumber(text, QDd.rows[k][j], gridtext::formatShortest);
            text += " (QDd" + index;
            appendNumber(text, QIi.rows[k][j], gridtext::formatShortest);
            text += " (QIi" + index;
        }
    }
    text += "\n";
    return text;
}

// With append the block goes behind what the file already holds; otherwise the file starts anew.
// The text is complete before the file is opened.
void unsatzonmodellklasse::writeStorageContent(bool append) {
    const std::string path = addDirectory(outputDirectory, settings.storageFile);
    const std::string text = storageBlock();
    std::FILE* file = std::fopen(path.c_str(), append ? "a" : "w");
    bool written = file != nullptr;
    if (file) {
        written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // fclose stands first in the condition so that it also runs after a short write. Its
        // result counts because buffered data may fail to reach the disk only at this point.
        written = std::fclose(file) == 0 && written;
    }
    if (!written) {
        *diag << "FATAL: error writing storage content file " << path << "[end-entry]";
        throwCode(errorcode::kStorageFileWrite);
    }
}

void unsatzonmodellklasse::throwStorageMismatch(const std::string& label, double control,
                                                double stored) {
    statefile::throwMismatch(*diag, "", label, control, stored);
}

// Reads the next number from the open state file and compares it, leaving the current value
// unchanged. A missing file or an unreadable number is reported with NaN as the stored value.
void unsatzonmodellklasse::checkStorageValue(double* current, const std::string& label) {
    double stored = 0;
    if (stateFile_ == nullptr || std::fscanf(stateFile_, "%lf", &stored) != 1)
        throwStorageMismatch(label, *current, kUnreadable);
    // A plain inequality would not do, because storageBlock writes the parameters with just six
    // digits.
    if (statefile::valueDiffers(stored, *current)) throwStorageMismatch(label, *current, stored);
}

// Counts, codes and parameters in the file serve as checks, whereas the flow-time records, QDd and
// QIi replace the values in memory. They are replaced one by one, so a mismatch further down
// leaves the earlier ones already overwritten.
void unsatzonmodellklasse::readStorageContent() {
    const std::string path = addDirectory(inputDirectory, settings.storageFile);
    std::FILE* file = std::fopen(path.c_str(), "rt");
    if (file == nullptr) {
        *diag << "FATAL: error opening storage content file " << path << "[end-entry]";
        throwCode(errorcode::kStorageFileOpen);
    }
    // Kept in a member because checkStorageValue reads from the same stream, at the position this
    // method has reached.
    stateFile_ = file;
    // Closes the file on every way out, including a thrown mismatch. It refers to the member
    // itself, so stateFile_ is null again afterwards and checkStorageValue cannot read from a
    // closed file.
    struct Closer {
        std::FILE*& file;
        ~Closer() {
            std::fclose(file);
            file = nullptr;
        }
    } closer{stateFile_};

    char line[1201];
    bool found = false;
    // Skips whatever stands before the block; the match is on part of the line, so the brackets do
    // not matter.
    while (std::fgets(line, sizeof line, file) != nullptr && !std::feof(file))
        if (std::strstr(line, "unsatzon_model") != nullptr) {
            found = true;
            break;
        }
    if (!found) {
        *diag << "FATAL: error locking for the section [unsatzon_model] in " << path
              << "[end-entry]";
        throwCode(errorcode::kStorageMismatch);
    }

    // One integer that must equal expected; a missing one is a mismatch too.
    auto expectInt = [&](const char* label, long expected) {
        int value = 0;
        if (std::fscanf(file, "%d", &value) != 1)
            throwStorageMismatch(label, static_cast<double>(expected), kUnreadable);
        if (value != expected) throwStorageMismatch(label, static_cast<double>(expected), value);
    };
    const int n = zoneCount;
    expectInt("number of subbasins", n);
    skipLine(file);
    for (int i = 1; i <= n; ++i) expectInt("subbasin code", std::lround(subbasinCodes[i]));
    skipLine(file);
    struct Row {
        std::vector<double>* values;
        const char* label;
    };
    // The rows must keep the order of the table in storageBlock, since the file is read strictly
    // forward. The labels appear in mismatch entries and need not equal the member names.
    const Row rows[] = {
        {&kelsqd, "m"},          {&kelsqi, "kelsqi"}, {&drainageDensity, "flussdichte"},
        {&kelsqlat, "kelsqlat"}, {&Q0, "Q0"},         {&snowRunoffFraction, "SR_Anteil"}};
    for (const Row& row : rows) {
        for (int i = 1; i <= n; ++i) checkStorageValue(&(*row.values)[i], row.label);
        skipLine(file);
    }
    expectInt("number of tracers", tracerCount);
    skipLine(file);

    auto readRecord = [&](zonerecord& z, const char* label) {
        // All five numbers are read before any is assigned, so a broken line leaves the record as
        // it was.
        double v[5] = {0, 0, 0, 0, 0};
        const int got = std::fscanf(file, "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4]);
        // The entry shows the number of fields: a line with three readable numbers gives 5 against
        // 3, and the end of the file, where fscanf returns a negative value, counts as 0.
        if (got < 5) throwStorageMismatch(label, 5, got < 0 ? 0 : got);
        z.n = v[0];
        z.sx = v[1];
        z.zonenwert = v[2];
        z.rel = v[3];
        z.RelCellSum = v[4];
        skipLine(file);
    };
    auto readValue = [&](double& target, const char* stem, int k, int j) {
        if (std::fscanf(file, "%lf", &target) != 1)
            throwStorageMismatch(
                std::string(stem) + "[" + std::to_string(k) + "][" + std::to_string(j) + "]",
                target, kUnreadable);
        skipLine(file);
    };
    // Same nesting as in storageBlock: water and tracers outside, subbasins next, flow-time zones
    // inside.
    for (int k = 0; k <= tracerCount; ++k) {
        expectInt("actual tracers(0=runoff)", k);
        skipLine(file);
        for (int j = 1; j <= n; ++j) {
            const int zones = static_cast<int>(zoneCounts[j]);
            expectInt("actual zone", j);
            // Guards the loop below: with another number of zones the records would be read into
            // the wrong places.
            expectInt("maxzeit of actual subbasin", zones);
            skipLine(file);
            for (int z = 1; z <= zones; ++z) {
                readRecord(zoneFZT_QD[k][j][z], "number of fields for zonal statistics QD");
                readRecord(zoneFZT_QI[k][j][z], "number of fields for zonal statistics QI");
            }
            readValue(QDd.rows[k][j], "QDd", k, j);
            readValue(QIi.rows[k][j], "QIi", k, j);
        }
    }
}
