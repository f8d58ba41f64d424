// The one diagnostics stream of the process: every message goes to the console at
// once and, filtered by its level, into an XML diagnostics file (PI diag format).
#pragma once

#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <string>

class diagstream {
  public:
    // Levels of the entries; a text piece chooses one by its prefix.
    enum Level { kFatal = 0, kError = 1, kWarning = 2, kInfo = 3, kDebug = 4, kSkip = 5 };

    // The stream of main: file name (empty: "Korvo_Diag.xml") and the highest level written.
    diagstream(const std::string& fileName, int maxLevel);
    diagstream();
    // Console text goes to the given stream instead of standard output.
    diagstream(std::ostream& console, const std::string& fileName, int maxLevel);
    ~diagstream();

    diagstream(const diagstream&) = delete;
    diagstream& operator=(const diagstream&) = delete;

    diagstream& operator<<(const char* text);
    diagstream& operator<<(const std::string& text);
    diagstream& operator<<(int value) { return number(value); }
    diagstream& operator<<(long value) { return number(value); }
    diagstream& operator<<(long long value) { return number(value); }
    diagstream& operator<<(unsigned int value) { return number(value); }
    diagstream& operator<<(unsigned long value) { return number(value); }
    diagstream& operator<<(double value) { return number(value); }
    diagstream& operator<<(float value) { return number(static_cast<double>(value)); }
    diagstream& operator<<(char value) { return number(value); }
    diagstream& operator<<(const void* value) { return number(value); }
    diagstream& operator<<(decltype(std::setw(0)) width);
    diagstream& operator<<(diagstream& (*manipulator)(diagstream&)) { return manipulator(*this); }

    const std::string& getFileName() const { return fileName; }
    int getMaxLevel() const { return maxLevel; }

    // Level of a prefix at the very start of a text, or -1 and prefix length 0.
    static int prefixLevel(const std::string& text, size_t* prefixLength);
    // The file side of a text: XML escapes, newlines as ";", dash runs cut to two,
    // control characters dropped and invalid UTF-8 replaced by U+FFFD.
    static std::string escapeForXml(const std::string& text);

  private:
    void open();
    void writeHead();
    void openLineElement();
    void toXml(const std::string& piece, bool honourEndMarker);
    void nonTextPiece();
    // One text piece holding at most one end marker, at its end.
    void textPiece(const std::string& piece);
    bool fileGood() const { return file.is_open() && file.good(); }

    template <class T>
    diagstream& number(const T& value) {
        *console << value;
        nonTextPiece();
        if (fileGood() && !suppressed) file << value;
        return *this;
    }

    int rank = 0;
    int processCount = 1;
    std::ofstream file;
    std::ostream* console;
    bool entryStart = true;
    bool suppressed = false;
    int level = 0;
    std::string xmlText;
    std::string fileName;
    int maxLevel = kDebug;
};
