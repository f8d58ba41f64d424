// abflussmodellklasse: the "[routing_model]" block of the state file, written first into
// the file at the end of a run and read back at the start of the next.
#include <cstdio>
#include <cstring>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"
#include "routing/abfluss.h"

namespace {

// Saves the channel state of the routing elements as one text section and restores it at the start
// of a run. Reading finds the section, then hands a text pointer from element to element, each
// returning where the next one starts. Writing appends the elements in the same index order, and
// that shared order is what matches the stored values to their elements. The file name remembered
// while reading is reused for writing.
constexpr const char* kSection = "routing_model";
constexpr const char* kDefaultStateFile = "storage.ftz";
// The acute accent of the messages, in UTF-8.
constexpr const char* kAccent = "\xC2\xB4";

}  // namespace

// Logs the value expected by the control data beside the stored one, then leaves by throwing code
// 72, so a caller needs no path for a return.
void abflussmodellklasse::throwStorageMismatch(const std::string& item, double control,
                                               double stored) {
    *diag << "FATAL: error in storage file content reading " << item
          << ":\nvalue in actual control is:   " << control
          << "\nbut value in storage file is: " << stored << "\nKorvo throws..."
          << "[end-entry]";
    throwCode(72);
}

void abflussmodellklasse::readStorageContent(const char* fileName, int startMode) {
    if (flowControl == 0) return;
    hasStateFileName = fileName != nullptr;
    stateFileName = fileName ? fileName : "";
    // The name is stored before this exit, so a run that skips reading in start mode 0, 2 or 4
    // still writes its state under that name.
    if (!hasStateFileName || startMode == 0 || startMode == 2 || startMode == 4) return;

    const std::string path = addDirectory(inputDirectory, stateFileName);
    std::FILE* file = std::fopen(path.c_str(), "rt");
    if (!file)
        fatal("FATAL: error opening storage content file " + path, errorcode::kStorageFileOpen);
    gridtext::FileText text;
    const bool read = gridtext::readAll(file, text);
    std::fclose(file);
    if (!read)
        fatal("FATAL: error opening storage content file " + path, errorcode::kStorageFileOpen);

    // The section starts behind the first line that holds the section word.
    const char* p = text.begin();
    const char* end = text.end();
    for (;;) {
        if (p >= end)
            fatal(std::string("FATAL: error looking for the section ") + kSection + " in " + path,
                  errorcode::kStorageMismatch);
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
        // A last line without a newline ends at the end of the text, so the search also works
        // there.
        if (!lineEnd) lineEnd = end;
        // The word may stand anywhere in the line, and the first line holding it wins.
        const bool found = std::string_view(p, lineEnd - p).find(kSection) != std::string::npos;
        p = lineEnd < end ? lineEnd + 1 : end;
        if (found) break;
    }
    long lines = 1;
    for (size_t e = 1; e < elements.size(); ++e)
        p = elements[e]->readStorageContent(p, end, path, lines);
}

void abflussmodellklasse::writeStorageContent() {
    // Without a name from readStorageContent the default file name is used.
    const bool named = hasStateFileName;
    const std::string path =
        addDirectory(outputDirectory, named ? stateFileName : kDefaultStateFile);
    std::string text = "[routing_model]\n";
    for (size_t e = 1; e < elements.size(); ++e) elements[e]->writeStorageContent(text);
    text += '\n';

    std::FILE* file = std::fopen(path.c_str(), "wt");
    if (!file) {
        if (named)
            *diag << "WARNING: couldn" << kAccent << "t open file \"" << path << "\""
                  << " \n(model version doesn" << kAccent
                  << "t support this feature or write access error)"
                  << "[end-entry]";
        else
            *diag << "WARNING: couldn" << kAccent << "t open file " << path
                  << " \n(no filename was given or model version \ndoesn" << kAccent
                  << "t support this feature or the current user has no write access)"
                  << "[end-entry]";
        // A file that cannot be opened costs the run its saved state but does not stop it.
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write, and because
    // buffered data may fail only at closing.
    if (std::fclose(file) != 0 || !written)
        *diag << "WARNING: couldn" << kAccent << "t write file \"" << path << "\""
              << "[end-entry]";
}
