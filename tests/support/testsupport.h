// Test helpers: a temporary folder per test, file writers and running korvo as a child.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/korvoerror.h"

namespace testsupport {

// A fresh temporary folder, removed when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// The code of the KorvoError that f throws; 0 when f returns.
template <class F>
int codeOf(F&& f) {
    try {
        f();
    } catch (const KorvoError& e) {
        return e.code();
    }
    return 0;
}

// A parameterised case's name from its description: every character that is not a
// letter or digit becomes '_', as test names allow no others.
inline std::string caseName(std::string_view text) {
    std::string name(text);
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    return name;
}

// True when the console text holds the entry text; the console shows an entry without
// its level prefix, so a leading "FATAL: " or "INFO: " of text is not looked for.
inline bool consoleShows(const std::string& console, std::string text) {
    for (const char* prefix : {"FATAL: ", "INFO: "})
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::string(prefix).size());
    return console.find(text) != std::string::npos;
}

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// Number of files in folder whose name has extension (e.g. ".tmp").
int countFiles(const std::filesystem::path& folder, const std::string& extension);

// While it lives, no file this process writes may grow beyond bytes: a longer write
// fails (SIGXFSZ is ignored) instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long savedCurrent_;
};

// Memory a reader may claim while it refuses a file (a few bytes of input each).
constexpr long kClaimBoundKiB = 128 * 1024;

// Expects body to return expectedCode when run in a child process (a fresh run of this
// test program, so no threads of this one are inherited) that ends after seconds, under an
// address-space limit (not in address-sanitizer builds, whose shadow memory defeats it)
// and having claimed at most kClaimBoundKiB of memory while it ran.
void expectCodeInChild(const std::function<int()>& body, int expectedCode, int seconds = 20);

struct RunResult {
    int exitStatus = -1;  // the child's exit status, or 128 + signal
    std::string output;   // standard output and standard error together
};

// Runs the korvo program (from $KORVO_BIN) with the arguments in folder workDir;
// environment holds extra "NAME=value" settings.
RunResult runKorvo(const std::vector<std::string>& arguments, const std::string& workDir,
                   const std::string& standardInput = "",
                   const std::vector<std::string>& environment = {});

// korvo running as a child process whose standard input is a pipe, for tests that
// talk to it while it runs (Ctrl-C menu, coupling).
class KorvoProcess {
  public:
    KorvoProcess(const std::vector<std::string>& arguments, const std::string& workDir,
                 const std::vector<std::string>& environment = {});
    ~KorvoProcess();
    KorvoProcess(const KorvoProcess&) = delete;
    KorvoProcess& operator=(const KorvoProcess&) = delete;

    void send(const std::string& text);  // to the child's standard input
    void closeInput();
    void signal(int signalNumber);
    // Output so far (standard output and standard error).
    std::string output() const;
    // Waits until the output holds text; false after timeoutSeconds.
    bool waitForOutput(const std::string& text, double timeoutSeconds);
    // Waits for the end of the child; its exit status, or 128 + signal.
    int wait();

  private:
    int pid_ = -1;
    int input_ = -1;
    std::string outPath_;
    int status_ = -1;
};
// The path of the korvo program.
std::string korvoPath();
// The source tree root (from $KORVO_SOURCE_DIR).
std::string sourceDir();
// How much of the example basin's time a copy keeps: its three days of 27 to 29 February
// 2024 (the model time of basin.ctl and prespinup.ctl and the rows of the dated tables cut
// to them, so that a test runs in a second), or the whole span of its control files.
enum class ExampleSpan { threeDays, whole };
// Copies the grids, station files and control files of the example basin into dir and
// makes its output folder there.
void copyExampleBasin(const std::filesystem::path& dir, ExampleSpan span = ExampleSpan::threeDays);
// text (a control file) with the process module of each section switched off: the
// section's first value 1 becomes 0; a failure when a section does not start with 1.
std::string switchedOff(std::string text, std::initializer_list<std::string_view> sections);
// The example's control text with two small glaciers (the grids "GlacierizedCells" and
// "GlacierCodes" that make_basin.py writes, and the glacier method of "[ice_firn]"), and
// without the silting-up and the overland flow, which refuse glacier grids.
std::string withGlaciers(std::string text);
// text with the first occurrence of from replaced by to; a failure when from is missing.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace testsupport
