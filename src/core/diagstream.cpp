// diagstream: console and XML diagnostics file of the process.
#include "core/diagstream.h"

#include <ctime>
#include <iostream>

#include "core/errorcodes.h"
#include "core/korvoerror.h"

namespace {

constexpr const char* kDefaultName = "Korvo_Diag.xml";
constexpr const char* kEndMarker = "[end-entry]";
constexpr size_t kEndMarkerLength = 11;

// PI diagnostics namespace, its schema and the XML Schema instance namespace.
constexpr const char* kPiNamespace = "http://www.wldelft.nl/fews/PI";
constexpr const char* kPiDiagSchema =
    "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

struct Prefix {
    const char* text;
    size_t length;
    int level;
};
constexpr Prefix kPrefixes[] = {
    {"FATAL: ", 7, diagstream::kFatal},     {"ERROR: ", 7, diagstream::kError},
    {"WARNING: ", 9, diagstream::kWarning}, {"INFO: ", 6, diagstream::kInfo},
    {"DEBUG: ", 7, diagstream::kDebug},     {"SKIP: ", 6, diagstream::kSkip},
};

std::string timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The search goes on behind the inserted text, so a replacement that holds the searched text, as
// the escape of an ampersand does, is not replaced again.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Length of the valid UTF-8 sequence starting at text[i], 0 when it is not valid.
size_t utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t length;
    unsigned int minimum;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, and bytes above F4 only codes beyond 10FFFF, so
    // neither is accepted as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else
        return 0;
    if (i + length > text.size()) return 0;
    unsigned int code = c & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, codes beyond Unicode and surrogates. E0 80 80 has the right bit
    // pattern but gives code 0, below the minimum 0x800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

diagstream::diagstream(const std::string& name, int level_)
    : console(&std::cout), fileName(name), maxLevel(level_) {
    open();
    writeHead();
}

diagstream::diagstream() : console(&std::cout), fileName(kDefaultName), maxLevel(kDebug) {
    file.open(fileName, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        *console << "(mpi-rank " << std::setw(2) << rank << ") "
                 << "Error opening diagnostics output file " << fileName << std::endl;
        throwCode(errorcode::kDiagnosticsFile);
    }
    writeHead();
}

diagstream::diagstream(std::ostream& console_, const std::string& name, int level_)
    : console(&console_), fileName(name), maxLevel(level_) {
    if (rank == 0) {
        open();
        writeHead();
    }
}

void diagstream::open() {
    if (fileName.empty()) fileName = kDefaultName;
    file.open(fileName, std::ios::out | std::ios::trunc);
    if (file.is_open()) return;
    file.clear();
    *console << "(mpi-rank " << std::setw(2) << rank << ") "
             << "\n ----- Warning -----\n error opening diagnostics output file " << fileName
             << std::endl;
    *console << "(mpi-rank " << std::setw(2) << rank << ") "
             << "\nusing default name Korvo_Diag.xml in actual working directory\n "
                "-------------------\n\n"
             << std::endl;
    fileName = kDefaultName;
    file.open(fileName, std::ios::out | std::ios::trunc);
    if (file.is_open()) return;
    *console << "(mpi-rank " << std::setw(2) << rank << ") "
             << "Error opening diagnostics output file " << fileName << "\n";
    throwCode(errorcode::kDiagnosticsFile);
}

void diagstream::writeHead() {
    if (!fileGood()) return;
    file << "<?xml version='1.0' encoding='UTF-8'?>\n";
    file << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n";
    file << "xmlns:xsi=\"" << kXsiNamespace << "\" \n";
    file << "xsi:schemaLocation=\"" << kPiNamespace << " " << kPiDiagSchema << "\">\n";
    file << "\t<line level=\"3\" description= \"Korvo start at " << timeStamp() << "\"/>\n";
    file.flush();
}

diagstream::~diagstream() {
    if (!fileGood()) return;
    // An entry still open in the file ends inside its description attribute, which has to be
    // closed before the next element; a suppressed entry wrote nothing to close.
    if (!entryStart && !suppressed) file << "\"/>\n";
    file << "\t<line level=\"3\" description= \"Korvo finished at " << timeStamp() << "\"/>\n";
    file << "</Diag>\n";
    file.close();
}

int diagstream::prefixLevel(const std::string& text, size_t* prefixLength) {
    for (const Prefix& p : kPrefixes) {
        if (text.compare(0, p.length, p.text) == 0) {
            *prefixLength = p.length;
            return p.level;
        }
    }
    *prefixLength = 0;
    return -1;
}

// The ampersand goes first, or it would escape the ampersands of the entities added after it.
// Newlines become semicolons before the control characters are dropped, or they would vanish.
std::string diagstream::escapeForXml(const std::string& text) {
    std::string out = text;
    replaceAll(out, "&", "&amp;");
    replaceAll(out, "\n", ";");
    replaceAll(out, "<", "&lt;");
    replaceAll(out, ">", "&gt;");
    replaceAll(out, "'", "&apos;");
    replaceAll(out, "\"", "&quot;");
    for (size_t pos = out.find("---"); pos != std::string::npos; pos = out.find("---"))
        out.erase(pos, 1);
    // Keep the file well-formed UTF-8 XML whatever the message holds.
    std::string clean;
    clean.reserve(out.size());
    for (size_t i = 0; i < out.size();) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 && c != '\t') {
            ++i;
            continue;
        }
        const size_t length = utf8Length(out, i);
        if (length == 0) {
            // Only one byte is skipped, so a valid character right after a broken one survives: C3
            // followed by the letter a gives the replacement character and a.
            clean += "\xEF\xBF\xBD";
            ++i;
        } else {
            clean.append(out, i, length);
            i += length;
        }
    }
    return clean;
}

void diagstream::openLineElement() { file << "\t<line level=\"" << level << "\" description= \""; }

// Sets the state for one text piece and leaves its escaped text in xmlText for the caller to
// write. A prefix closes an open entry and starts one at its level; without a prefix, a new entry
// counts as debug and a running one keeps its level. With maxLevel 3, a WARNING entry (2) is
// written and an entry begun without prefix (4) is suppressed.
void diagstream::toXml(const std::string& piece, bool honourEndMarker) {
    size_t prefixLength = 0;
    const int pieceLevel = prefixLevel(piece, &prefixLength);
    if (pieceLevel >= 0) {
        level = pieceLevel;
        if (!entryStart) {
            // suppressed still describes the previous entry here, so this has to come before it is
            // set for the new level.
            if (!suppressed && fileGood()) {
                file << "\"/>\n";
                file.flush();
            }
            entryStart = true;
        }
        suppressed = level > maxLevel;
    } else {
        if (entryStart) level = kDebug;
        suppressed = maxLevel < level;
    }
    if (entryStart) {
        if (fileGood() && !suppressed) openLineElement();
        entryStart = false;
    }
    xmlText = escapeForXml(piece.substr(prefixLength));
    // The marker is replaced after escaping, so the quote and bracket that close the element stay
    // markup.
    if (honourEndMarker) {
        const size_t pos = xmlText.rfind(kEndMarker);
        if (pos != std::string::npos) xmlText.replace(pos, kEndMarkerLength, "\"/>");
    }
}

// Numbers and widths carry no prefix, so they join the running entry or open one at debug level.
// Callers write to the file afterwards, when the element is open and suppressed is up to date.
void diagstream::nonTextPiece() {
    if (entryStart) {
        level = kDebug;
        suppressed = maxLevel < kDebug;
        if (fileGood() && !suppressed) openLineElement();
        entryStart = false;
    } else {
        suppressed = maxLevel < level;
    }
}

diagstream& diagstream::operator<<(const char* text) {
    std::string piece = text ? text : "";
    // Text behind an end marker starts the next entry.
    for (size_t marker = piece.find(kEndMarker);
         marker != std::string::npos && marker + kEndMarkerLength < piece.size();
         marker = piece.find(kEndMarker)) {
        // In "a[end-entry]b" the marker is at 1, and 1 + 11 is less than 13, so the part up to the
        // marker goes out first and b begins a new entry. A marker at the very end is left to the
        // call after the loop.
        textPiece(piece.substr(0, marker + kEndMarkerLength));
        piece.erase(0, marker + kEndMarkerLength);
    }
    textPiece(piece);
    return *this;
}

// The console gets the piece whatever its level, without prefix and marker; the file gets the
// escaped piece only when its level is not above maxLevel.
void diagstream::textPiece(const std::string& piece) {
    std::string shown = piece;
    const size_t marker = shown.find(kEndMarker);
    const bool endsEntry = marker != std::string::npos;
    if (endsEntry) shown.erase(marker, kEndMarkerLength);
    size_t prefixLength = 0;
    if (prefixLevel(shown, &prefixLength) >= 0) shown.erase(0, prefixLength);
    if (!shown.empty()) *console << shown;
    toXml(piece, true);
    if (fileGood() && !suppressed) file << xmlText;
    if (endsEntry) {
        *console << '\n';
        console->flush();
        if (!suppressed && fileGood()) {
            file << '\n';
            file.flush();
        }
        // The marker has closed the element, so the next piece opens a new entry and decides anew
        // whether it is suppressed.
        entryStart = true;
        suppressed = false;
    }
}

// Unlike in the const char* overload, an end marker is plain text here and does not end the entry.
// A prefix still starts a new entry in the file, but the console shows it.
diagstream& diagstream::operator<<(const std::string& text) {
    *console << text;
    toXml(text, false);
    if (fileGood() && !suppressed) file << xmlText;
    return *this;
}

diagstream& diagstream::operator<<(decltype(std::setw(0)) width) {
    *console << width;
    // The element is opened before the width is set, because a width applies to the next output
    // and would otherwise be spent on the markup.
    nonTextPiece();
    if (fileGood() && !suppressed) file << width;
    return *this;
}
