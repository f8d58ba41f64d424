// modelobject: control-file value reading, running statistic, log and string helpers.
#include "core/modelobject.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

// The paths, write flags, partition and response units given here are provisional where takeSetup
// is called later, since it overwrites them. The list of response units is held by pointer and
// must outlive the object.
modelobject::modelobject(diagstream* diag_, const std::string& path, char writeAscii,
                         char writeDouble, const std::string& inputDir,
                         const std::string& outputDir, const PartitionArrays& partition,
                         int hruMode_, std::vector<hruentry>* hruList_)
    : controlFilePath(path),
      writeAsciiGrids(writeAscii),
      writeDoubleGrids(writeDouble),
      outputDirectory(outputDir),
      inputDirectory(inputDir),
      partitionArrays(partition),
      hruMode(hruMode_),
      hruList(hruList_) {
    diag = diag_;
}

// Closes a file that is still open when deleteModule was not called; after deleteModule the
// pointer is null and nothing happens.
modelobject::~modelobject() { closeControlFile(); }

// Takes over the common settings of the run. Tables and lists come as pointers and stay shared
// with their owner, so they must live as long as the module. An unset log stream or an empty
// control file path leaves the present value in place, while the other settings are overwritten
// without a test.
void modelobject::takeSetup(const ModelSetup& s) {
    if (s.diag) diag = s.diag;
    if (!s.controlFilePath.empty()) controlFilePath = s.controlFilePath;
    couplingReferences = s.couplingReferences;
    couplingReferenceCount = s.couplingReferenceCount;
    minToIntEnd = s.minToIntEnd;
    // The same span in hours, for sums with the hour of a date: 30 minutes give 0.5.
    hourShift = s.minToIntEnd / 60.0;
    xll = s.xll;
    yll = s.yll;
    cellsize = s.cellsize;
    nodata = s.nodata;
    ncols = s.ncols;
    nrows = s.nrows;
    firstRow = s.firstRow;
    lastRow = s.lastRow;
    outputInterval = s.outputInterval;
    outputCount = s.outputCount;
    outputCodes = s.outputCodes;
    gridTable = s.gridTable;
    zoneIndex = s.zoneIndex;
    zoneTable = s.zoneTable;
    validColumns = s.validColumns;
    zoneCount = s.zoneCount;
    maxZoneCode = s.maxZoneCode;
    endDate = s.endDate;
    startDate = s.startDate;
    // endKey is derived from endDate and has to be renewed with it, as setEndDate does too.
    endKey = endDate.key();
    landuseTable = s.landuseTable;
    soilTable = s.soilTable;
    multilayerTable = s.multilayerTable;
    writeAsciiGrids = s.writeAsciiGrids;
    writeDoubleGrids = s.writeDoubleGrids;
    inputDirectory = s.inputDirectory;
    outputDirectory = s.outputDirectory;
    partitionArrays = s.partition;
    hruMode = s.hruMode;
    hruList = s.hruList;
    regressionRegions = s.regions;
    // Comes last because the search needs the grid table taken over above. The grid is optional:
    // if it is not found, relCellArea keeps the value it had.
    if (gridTable) {
        const int position = findGrid("RelCellArea", false);
        if (position > 0) relCellArea = (*gridTable)[position].data;
    }
}

bool modelobject::openControlFile() {
    // A file still open from an earlier call is closed first, so no handle is lost and reading
    // starts at the beginning.
    closeControlFile();
    controlFile = std::fopen(controlFilePath.c_str(), "r");
    return controlFile != nullptr;
}

void modelobject::closeControlFile() {
    if (controlFile) std::fclose(controlFile);
    // The null pointer makes a second close harmless and lets findSection see that it has to open
    // the file again.
    controlFile = nullptr;
}

void modelobject::writeLogLine(const std::string& text) {
    // Only process 0 writes, so several processes do not mix their lines in one log.
    if (processNumber != 0) return;
    const std::string logName = "modell_" + std::to_string(processNumber) + ".log";
    // The file is opened and closed for each entry, so the text written so far is not left in a
    // buffer if the run breaks off later. A log that cannot be opened is passed over in silence.
    std::FILE* log = std::fopen(logName.c_str(), "a");
    if (!log) return;
    std::time_t now = std::time(nullptr);
    char stamp[64];
    // ctime_r needs at least 26 characters and ends its text with a line end, so each entry takes
    // two lines, the time and then the message.
    ctime_r(&now, stamp);
    std::fprintf(log, "%s: %s\n", stamp, text.c_str());
    std::fclose(log);
}

void modelobject::setEndDate(long year, long month, long day, long hour) {
    // The arguments come year first, but the members of ModelDate start with the hour, so the
    // order is turned round here.
    endDate = ModelDate{hour, day, month, year};
    endKey = endDate.key();
}

// Does not return: callers such as findSection and reportUnreadable rely on the exception to leave
// them.
void modelobject::controlFileError(const std::string& what, const std::string& where) {
    *diag << "FATAL: error in control file, " << what << "; " << where << "not found!"
          << "[end-entry]";
    throwCode(errorcode::kControlFileValue);
}

void modelobject::writeError(const std::string& what, int code) {
    *diag << "FATAL: write error " << what << " ! (" << code << ")"
          << "[end-entry]";
    // The code passed in appears only in the log; what is thrown is the common code for write
    // errors. readError works the same way.
    throwCode(errorcode::kWriteError);
}

void modelobject::readError(const std::string& what, int code) {
    *diag << "FATAL: read error " << what << " ! (" << code << ")"
          << "[end-entry]";
    throwCode(errorcode::kReadError);
}

// Line ends count as white space, so the search for a word runs on into the following lines. At
// the end of the file, or without a file, the word is empty and the result false.
bool modelobject::readWord(std::FILE* file, std::string& word) {
    word.clear();
    if (!file) return false;
    int c;
    do {
        c = std::fgetc(file);
    } while (c != EOF && std::isspace(c));
    while (c != EOF && !std::isspace(c)) {
        word.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    }
    // The character after the word goes back, so that readRestOfLine still meets the line end.
    // After the last word of a line it then returns an empty rest instead of swallowing the next
    // line.
    if (c != EOF) std::ungetc(c, file);
    return !word.empty();
}

// Takes the line end out of the stream without storing it, so the next read starts on the
// following line.
void modelobject::readRestOfLine(std::FILE* file, std::string& rest) {
    rest.clear();
    if (!file) return;
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file))
        rest.push_back(static_cast<char>(c));
}

void modelobject::reportUnreadable(std::FILE* file, const std::string& description) {
    *diag << "--> In ."
          << "\n"
          << "  Next line in Korvo control file: "
          << "[end-entry]";
    std::string next;
    // The word is read only to show in the log where reading got stuck. It is lost to the stream,
    // which does no harm because the call below throws.
    readWord(file, next);
    *diag << next << "[end-entry]";
    controlFileError(description, name);
}

// The parseWord overloads return the number of characters used, or 0 with the target untouched if
// there is no usable value. Trailing text is no error: "12abc" sets 12 and returns 2, so a caller
// who needs the whole word to be a number compares the result with its length.
size_t modelobject::parseWord(const std::string& word, long& target) {
    const char* begin = word.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for one of this call.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // A number beyond the range reads as unreadable, not as the clipped limit.
    if (end == begin || errno == ERANGE) return 0;
    target = value;
    return static_cast<size_t>(end - begin);
}

size_t modelobject::parseWord(const std::string& word, int& target) {
    char* end = nullptr;
    int value = 0;
    if (!readIntPrefix(word.c_str(), &end, value)) return 0;
    target = value;
    return static_cast<size_t>(end - word.c_str());
}

// end must not be null, since it is read here, and it is set even when the result is false. value
// changes only on success.
bool readIntPrefix(const char* text, char** end, int& value, int base) {
    errno = 0;
    const long number = std::strtol(text, end, base);
    // Where long is wider than int, strtol accepts numbers an int cannot hold: 3000000000 is then
    // read without ERANGE and is turned down by the limits.
    if (*end == text || errno == ERANGE || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(number);
    return true;
}

size_t modelobject::parseWord(const std::string& word, double& target) {
    const char* begin = word.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // "nan", "inf" and numbers beyond the double range are no usable values.
    if (end == begin || !std::isfinite(value)) return 0;
    target = value;
    return static_cast<size_t>(end - begin);
}

// Any word will do, so the result is 0 only for an empty one, which fits the failure sign of the
// other overloads.
size_t modelobject::parseWord(const std::string& word, std::string& target) {
    target = word;
    return word.size();
}

namespace {

// One line of a control file as findSection sees it.
struct HeaderLine {
    bool headed = false;    // its first word is the header
    bool complete = false;  // it ends with a line end, not with the end of the file
};

// Reads one line, comparing its first word with header as it is read, without keeping the
// line; false at the end of the file. The reads are unlocked: only the object reads its
// control file, and fgetc would take the stream's lock for each character.
bool readHeaderLine(std::FILE* file, const std::string& header, HeaderLine& line) {
    // The carriage return counts as blank, so headers are also recognised in files with CR LF line
    // ends. The line feed is left out because the loops test it on their own.
    auto blank = [](int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    int c = getc_unlocked(file);
    if (c == EOF) return false;
    while (c != EOF && c != '\n' && blank(c)) c = getc_unlocked(file);
    size_t length = 0;
    bool same = true;
    // The length test comes before the index, so a word longer than the header does not read past
    // it. Since a word ends at a blank, a header that contains a blank can never match.
    for (; c != EOF && c != '\n' && !blank(c); c = getc_unlocked(file), ++length)
        same = same && length < header.size() && static_cast<char>(c) == header[length];
    // Both conditions are needed: the word "abc" agrees with the header "abcd" in every character
    // it has, but its length of 3 gives it away.
    line.headed = length > 0 && same && length == header.size();
    while (c != EOF && c != '\n') c = getc_unlocked(file);
    line.complete = c == '\n';
    return true;
}

}  // namespace

// Leaves the file at the line after the header, ready for readWord and readRestOfLine. Each search
// starts from the top, so sections may stand in any order. A missing section returns false, or
// throws if it is mandatory.
bool modelobject::findSection(const std::string& sectionText, bool mandatory) {
    if (!controlFile && !openControlFile()) {
        // A control file that cannot be opened is treated like a missing section.
        if (mandatory) controlFileError(sectionText, "(EOF)");
        return false;
    }
    std::rewind(controlFile);
    // An empty header is found before the first line (no line starts with an empty word).
    if (sectionText.empty()) {
        sectionBuffer = sectionText;
        return true;
    }
    // One pass finds the section and a second line with its header (the numbers count the
    // lines); then the file goes back to the line after the first. A header on the very
    // last line without a line end counts as not found.
    long lineNumber = 0, first = 0, second = 0, position = -1;
    HeaderLine line;
    while (second == 0 && readHeaderLine(controlFile, sectionText, line)) {
        ++lineNumber;
        if (!line.headed) continue;
        if (first != 0) {
            second = lineNumber;
        } else {
            if (!line.complete) break;
            first = lineNumber;
            position = std::ftell(controlFile);
            if (position < 0) break;  // the duplicate check needs to come back here
        }
    }
    if (first == 0) {
        if (mandatory) controlFileError(sectionText, "(EOF)");
        return false;
    }
    // fseek also clears the end-of-file state left by the search for a duplicate. A negative
    // position means that ftell failed; the loop then stopped right behind the header, and the
    // file already stands where it should.
    if (position >= 0) std::fseek(controlFile, position, SEEK_SET);
    sectionBuffer = sectionText;
    // insert reports true only for a new entry, so each object warns once per section, however
    // often the section is looked up.
    if (second != 0 && warnedSections.insert(sectionText).second)
        *diag << "WARNING: section " << sectionText << " appears twice in " << controlFilePath
              << ": line " << first << " is read, line " << second << " is ignored"
              << "[end-entry]";
    return true;
}

void modelobject::resetStatistics(double threshold) {
    statThreshold = threshold;
    statCount = statMin = statMax = statSum = statSumSq = 0;
    // The zeros above are no real extremes. This flag makes the first accepted value set both
    // minimum and maximum; otherwise values of 5 and 7 would report a minimum of 0.
    statEmpty = true;
}

void modelobject::addToStatistics(double value, double weight) {
    // Values up to one above the threshold are left out: with a threshold of -9999, -9998 is
    // skipped and -9997.5 counts. The negated comparison also turns away NaN, for which every
    // comparison is false.
    if (!(value > statThreshold + 1)) return;
    if (statEmpty) {
        statMin = statMax = value;
        statEmpty = false;
    } else {
        if (value < statMin) statMin = value;
        if (value > statMax) statMax = value;
    }
    // The count is a sum of weights and can be fractional.
    statCount += weight;
    statSum += value * weight;
    statSumSq += value * value * weight;
}

void modelobject::getStatistics(double* count, double* min, double* max, double* sum, double* mean,
                                double* stddev) {
    *count = statCount;
    *min = statMin;
    *max = statMax;
    *sum = statSum;
    *mean = statCount > 0 ? statSum / statCount : constants::kNodata;
    // The spread needs a total weight above 2, otherwise it is nodata. The values 1, 2, 3 and 4
    // with weight 1 give a sum of 10 and squares of 30, so the variance is (30 - 25) / 3 = 1.67
    // and the deviation about 1.29. The root is taken only of a positive variance, because
    // rounding can push it slightly below zero.
    if (statCount > 2) {
        const double variance = (statSumSq - statSum * statSum / statCount) / (statCount - 1);
        *stddev = variance > 0 ? std::sqrt(variance) : variance;
    } else {
        *stddev = constants::kNodata;
    }
}

double modelobject::interpolateLinear(double x1, double y1, double x2, double y2, double x) {
    if (x1 == x2) return y1;
    return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}

void modelobject::setFirstStation(Matrix mask, double x, double y, double third) {
    // Only the pointer is kept, so the mask must stay allocated while the station is in use.
    firstStation.mask = mask;
    firstStation.x = x;
    firstStation.y = y;
    firstStation.cellsize = third;
}

// The range is tested first, because rows and columns count from 1 and the matrix itself checks
// nothing. Grid 1 of the table decides: a cell is valid if its value there lies above nodata. A
// missing grid or row counts as invalid.
bool modelobject::isValidCell(int row, int col) const {
    if (row < 1 || row > nrows || col < 1 || col > ncols || gridTable == nullptr) return false;
    const Matrix zones = (*gridTable)[1].data;
    return zones != nullptr && zones[row] != nullptr && zones[row][col] > nodata;
}

const hruentry& modelobject::responseUnitOf(int row, int col) {
    // The grid stores the unit number as a double; it is cut to a whole number and used as an
    // index from 0. hruGrid must be set and the cell must lie inside it, as neither is tested
    // here.
    const long unit = static_cast<long>(hruGrid[row][col]);
    if (!hruList || unit < 0 || unit >= static_cast<long>(hruList->size())) {
        *diag << "FATAL: the response unit " << unit << " of the cell in row " << row << ", column "
              << col << " has no entry in the list of response units"
              << "[end-entry]";
        throwCode(errorcode::kGridNotFound);
    }
    // The reference points into the shared list and becomes invalid if the list grows or is
    // cleared.
    return (*hruList)[static_cast<size_t>(unit)];
}

// Gives up the file and the buffers while the object itself lives on until its owner destroys it.
// The stream is tested because a module may never have been given one.
void modelobject::deleteModule() {
    if (diag) *diag << "DEBUG: deleting module " << name << "[end-entry]";
    closeControlFile();
    lineBuffer.clear();
    sectionBuffer.clear();
}

std::string addDirectory(const std::string& directory, const std::string& name) {
    // The parts are joined without a separator, so the directory has to end with one: "out/" and
    // "a.grd" give "out/a.grd". An empty name stays empty, so that no name does not turn into the
    // name of the directory.
    if (directory.empty() || name.empty() || name[0] == '/' || name[0] == '~') return name;
    return directory + name;
}

// Appends to list without clearing it, and the result counts entries that were there before.
// Several delimiters in a row give no empty parts. Quoted parts keep their quotes: with a comma as
// delimiter, a,"b,c",d gives the three parts a, "b,c" and d.
size_t splitString(const std::string& text, const std::string& delimiters,
                   std::vector<std::string>& list) {
    size_t pos = text.find_first_not_of(delimiters);
    // If the quote is itself a delimiter, it separates like any other and protects nothing.
    const bool quoteIsDelimiter = delimiters.find('"') != std::string::npos;
    while (pos != std::string::npos && pos < text.size()) {
        size_t end;
        if (text[pos] == '"' && !quoteIsDelimiter) {
            end = std::string::npos;
            for (size_t i = pos + 1; i < text.size(); ++i) {
                if (text[i] != '"') continue;
                size_t slashes = 0;
                // Counts the backslashes directly before the quote, going back no further than the
                // opening one. Exactly one makes the quote part of the text; with none or two it
                // closes the part.
                for (size_t k = i; k > pos + 1 && text[k - 1] == '\\'; --k) ++slashes;
                if (slashes != 1) {
                    end = i + 1;
                    break;
                }
            }
            // Without a closing quote, everything from the opening one to the end of the text
            // becomes the last part.
            if (end == std::string::npos) {
                list.push_back(text.substr(pos));
                return list.size();
            }
        } else {
            end = text.find_first_of(delimiters, pos);
            if (end == std::string::npos) end = text.size();
        }
        list.push_back(text.substr(pos, end - pos));
        if (end + 1 > text.size()) break;
        pos = text.find_first_not_of(delimiters, end + 1);
    }
    return list.size();
}

size_t substringPosition(const std::string& text, const std::string& pattern) {
    const size_t pos = text.find(pattern);
    // A pattern at the very start and a missing pattern both give 0, so the result alone cannot
    // tell them apart.
    return pos == std::string::npos ? 0 : pos;
}

// Keeps the piece and drops the rest of the buffer. length is the distance to the last character
// kept, so length + 1 characters remain: start 2 and length 3 turn "abcdefg" into "cdef". Negative
// arguments change nothing, a start behind the end empties the buffer, and a length that reaches
// too far stops at its end.
void cutSubstring(std::string& buffer, long start, long length) {
    if (start < 0 || length < 0) return;
    if (static_cast<size_t>(start) >= buffer.size()) {
        buffer.clear();
        return;
    }
    buffer = buffer.substr(static_cast<size_t>(start), static_cast<size_t>(length + 1));
}
