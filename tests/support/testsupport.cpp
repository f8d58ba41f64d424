// Test helpers shared by every test program.
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// The folders of the TempDirs alive in this process. A child that checks an exit code
// leaves through _exit, past the destructors of the fixture it built, so it removes
// them from here.
std::vector<std::filesystem::path>& liveTempDirs() {
    // The list is built on the first call and shared through the reference, so the constructor,
    // the destructor and the child's exit path all work on the same folders.
    static std::vector<std::filesystem::path> folders;
    return folders;
}

}  // namespace

// Folder names of lower-case letters and digits only: a routing description line takes the
// upper-case keywords ("TG", "AL", "SP", ...) anywhere in it, also inside a path written
// there, so a name such as korvo-test-xALq3 would cut a test's description short.
TempDir::TempDir() {
    // Seeded once per process and then advanced by every TempDir, so folders made one after
    // another draw different names.
    static std::mt19937_64 random{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "korvo-test-";
        // The array's size counts its terminating zero, hence the minus 1: the index runs from 0
        // to 35 over 36 characters.
        for (int k = 0; k < 10; ++k) name += kAlphabet[random() % (sizeof kAlphabet - 1)];
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
        // mkdir tests and claims the name in one step: it fails when the name exists, so two test
        // programs running at once cannot end up sharing a folder.
        if (mkdir(folder.c_str(), 0700) == 0) {
            path_ = folder;
            liveTempDirs().push_back(path_);
            return;
        }
        // Only a taken name is worth another draw; any other error, such as an unwritable parent,
        // would come back on each attempt.
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot make a test folder in " +
                             std::filesystem::temp_directory_path().string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ignored);
    auto& live = liveTempDirs();
    std::erase(live, path_);
}

int countFiles(const std::filesystem::path& folder, const std::string& extension) {
    int files = 0;
    // Looks at the folder itself, not at subfolders. The comparison yields 0 or 1, and extension()
    // includes the dot, so ".tmp" matches "a.tmp" while "tmp" matches nothing.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.path().extension() == extension;
    return files;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    savedCurrent_ = limit.rlim_cur;
    // Ignored before the limit drops, because the signal's default action would end the test
    // program at the first write past the limit.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise the
    // soft one again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = savedCurrent_;
    setrlimit(RLIMIT_FSIZE, &limit);
    // The default action returns only after the old limit is back, the reverse of the
    // constructor's order.
    std::signal(SIGXFSZ, SIG_DFL);
}

namespace {

// The child's side of expectCodeInChild: limits, body, memory check, exit with the code.
[[noreturn]] void runBodyAndExit(const std::function<int()>& body, int seconds) {
#if !defined(__SANITIZE_ADDRESS__)
    // The first number of statm is the process's total size in pages. The limit is that size plus
    // 1 GiB: 50000 pages of 4096 bytes give 204800000 + 1073741824 = 1278541824 bytes. When statm
    // cannot be read, no limit is set.
    long pages = 0;
    if (std::ifstream statm("/proc/self/statm"); statm >> pages) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
            (rlim_t{1} << 30);
        setrlimit(RLIMIT_AS, &limit);
    }
#endif
    // A body that hangs is ended by SIGALRM; that is death by a signal, not an exit with a code,
    // so the expectation in expectCodeInChild fails.
    alarm(static_cast<unsigned>(seconds));
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    // Stays 255 when the body throws, since the assignment in the try block is then never reached.
    int code = 255;
    try {
        code = body();
    } catch (...) {
        std::fprintf(stderr, "the body threw something else than a code\n");
    }
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the peak resident size, in KiB on Linux, and never falls. The difference is
    // thus how far the body pushed the peak up; memory it reused below the earlier peak does not
    // count.
    const long claimed = after.ru_maxrss - before.ru_maxrss;
    if (claimed > kClaimBoundKiB) {
        std::fprintf(stderr, "the body claimed %ld KiB\n", claimed);
        // Replaces the body's own code, so a reader that refuses the file with the right code
        // still fails the test if it claimed more than 131072 KiB on the way.
        code = 253;
    }
    // _exit does not flush stdio buffers, so messages still held there would be lost without this.
    std::fflush(nullptr);
    // The child runs in a process of its own (the "threadsafe" style re-runs the test),
    // so every folder it knows is its own.
    std::error_code ignored;
    for (const auto& folder : liveTempDirs()) std::filesystem::remove_all(folder, ignored);
    // An exit status carries eight bits: 300 would arrive as 44 and -1 as 255. Expected codes
    // therefore have to lie in 0 to 255.
    _exit(code & 0xFF);
}

}  // namespace

void expectCodeInChild(const std::function<int()>& body, int expectedCode, int seconds) {
    // In this style the child runs the test again from its start up to the statement below, so
    // whatever the test does before calling this function happens in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runBodyAndExit(body, seconds), ::testing::ExitedWithCode(expectedCode), "");
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    // The stream closes when the function returns, so a child started afterwards finds the content
    // in the file.
    out << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that does not exist yields an empty text, not an error. waitForOutput relies on this
    // while the child has not yet created its output file.
    text << in.rdbuf();
    return text.str();
}

std::string korvoPath() {
    const char* bin = std::getenv("KORVO_BIN");
    return bin ? bin : KORVO_DEFAULT_BIN;
}

std::string sourceDir() {
    const char* dir = std::getenv("KORVO_SOURCE_DIR");
    return dir ? dir : KORVO_DEFAULT_SOURCE_DIR;
}

namespace {

// The three days the short copy of the example keeps: 27 to 29 February 2024, hourly.
constexpr const char* kThreeDays =
    "1        start hour\n27       start day\n2        start month\n2024     start year\n"
    "24       end hour\n29       end day\n2        end month\n2024     end year\n";

// text with the lines of its "[model_time]" section replaced by kThreeDays.
std::string withThreeDays(const std::string& text) {
    const std::string section = "[model_time]\n";
    const size_t from = text.find(section);
    // The section ends at the first blank line after its header. Without the header, or without a
    // blank line after it, the text comes back unchanged.
    const size_t to = from == std::string::npos ? from : text.find("\n\n", from);
    if (to == std::string::npos) return text;
    // kThreeDays ends with its own newline, so the copy resumes at the second of the two newlines,
    // which keeps the blank line that closes the section.
    return text.substr(0, from + section.size()) + kThreeDays + text.substr(to + 1);
}

// A dated table (station series, inflow, observed discharge) without the rows outside the
// three days; header lines stay.
std::string threeDayRows(const std::string& text) {
    std::istringstream in(text);
    std::string kept, line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int year = 0, month = 0, day = 0, hour = 0;
        // A row counts as dated when it starts with four integers and the first is above 999.
        // "2024 3 1 0" is dated and dropped below, "2024 2 28 5" is dated and kept, and a header
        // line "100 200 300 400" is not dated and stays. The hour only helps to recognise a row;
        // it is not compared.
        const bool dated = static_cast<bool>(words >> year >> month >> day >> hour) && year > 999;
        if (!dated || (year == 2024 && month == 2 && day >= 27 && day <= 29)) kept += line + "\n";
    }
    return kept;
}

}  // namespace

void copyExampleBasin(const std::filesystem::path& dir, ExampleSpan span) {
    const std::filesystem::path basin = std::filesystem::path(sourceDir()) / "examples" / "basin";
    for (const auto& entry : std::filesystem::directory_iterator(basin)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".asc" && ext != ".dat" && ext != ".ctl") continue;
        const std::filesystem::path target = dir / entry.path().filename();
        // Grids have no dated rows to cut, and continue.ctl keeps its own model time even in the
        // short copy. The other control files get the three-day section, and the .dat tables lose
        // their rows outside it.
        if (span == ExampleSpan::whole || ext == ".asc" ||
            entry.path().filename() == "continue.ctl")
            std::filesystem::copy_file(entry.path(), target);
        else if (ext == ".ctl")
            writeFile(target.string(), withThreeDays(readFile(entry.path().string())));
        else
            writeFile(target.string(), threeDayRows(readFile(entry.path().string())));
    }
    std::filesystem::create_directory(dir / "output");
}

namespace {

// The glacier method of the example's glaciers: dynamic glaciers, temperature index for ice
// and firn, the snow as the snow method; three firn levels; the mass balance evaluated on
// 28 February.
constexpr const char* kIceFirn =
    "[ice_firn]\n"
    "13       glacier method: dynamic glaciers, temperature index for ice and firn, snow as the "
    "snow method\n"
    "7.0      DDFice [mm/(degC day)]\n"
    "5.0      DDFfirn [mm/(degC day)]\n"
    "3.0      DDFsnow [mm/(degC day)]\n"
    "2.0      MF [mm/(degC day)]\n"
    "0.01     Aice_min: radiation factor of ice in winter\n"
    "0.03     Aice_max: ... in summer\n"
    "0.005    Asnow_min: radiation factor of snow and firn in winter\n"
    "0.02     Asnow_max: ... in summer\n"
    "20       kice_els: storage constant of the ice melt [steps]\n"
    "40       kfirn_els: ... of the firn melt\n"
    "10       ksnow_els: ... of the snow melt on the glaciers\n"
    "0        initial Qice_els [mm per step]\n"
    "0        initial Qfirn_els\n"
    "0        initial Qsnow_els\n"
    "firnmelt.asc     firn melt\n"
    "13       its write code: the last hour and the sum over the run\n"
    "firnmelt.stat 5001      its statistics (subbasins)\n"
    "icemelt.asc      ice melt\n"
    "13       its write code\n"
    "icemelt.stat 5001       its statistics\n"
    "glaciermelt.stat 5001   total glacier runoff per subbasin\n"
    "snowonglacier.stat 5001 snow melt on the glaciers\n"
    "0        read grid: 0 starts the glacier grids and the firn stack anew\n"
    "3 700 1  firn levels, firn base [m], firn water equivalent per metre above the base\n"
    "28 2     evaluation day and month of the glacier mass balance\n"
    "28.5 1.36 3 1    volume-area factor and exponent, elevation bands, extra weight of the lowest "
    "band\n"
    "firn.stack       firn stack\n"
    "3        its write code: at the end of the run\n"
    "firn.stat 5001   firn water equivalent per subbasin\n"
    "massbalance.asc  glacier mass balance [mm]\n"
    "3        its write code\n"
    "oldmassbalance.asc      mass balance at the last evaluation\n"
    "0        its write code\n"
    "massbalance.stat 5001   mass balance per subbasin\n"
    "massbalanceglacier.stat 5001    mass balance per glacierized part of the subbasins\n"
    "1        global debris factor (no debris grid)\n"
    "snowwithoutglaciers.stat 5001   snow storage off the glaciers\n"
    "snowsolid_glacier.asc   solid snow on the glaciers\n"
    "3        its write code\n"
    "snowliquid_glacier.asc  liquid water in the snow on the glaciers\n"
    "3        its write code\n"
    "snowstorage_glacier.asc total snow storage on the glaciers\n"
    "3        its write code\n"
    "snowmelt_glacier.asc    outflow of the snow on the glaciers\n"
    "13       its write code\n"
    "surftemp_glacier.asc    snow surface temperature on the glaciers\n"
    "0        its write code\n"
    "snowtemp_glacier.asc    snow temperature on the glaciers\n"
    "0        its write code\n"
    "snowevap_glacier.asc    snow evaporation on the glaciers\n"
    "0        its write code\n"
    "\n";

}  // namespace

std::string switchedOff(std::string text, std::initializer_list<std::string_view> sections) {
    for (std::string_view section : sections) {
        const std::string header = "[" + std::string(section) + "]\n";
        // The value has to follow the header line directly. Each round searches the text the
        // previous one left, so the order of the sections does not matter.
        text = replaced(text, header + "1", header + "0");
    }
    return text;
}

std::string withGlaciers(std::string text) {
    const std::string count = " number of standard grids";
    const size_t end = text.find(count);
    // Start of the line that holds the count. If no newline precedes it, rfind gives npos, and
    // adding 1 wraps to 0, the start of the text.
    const size_t start = text.rfind('\n', end) + 1;
    EXPECT_NE(end, std::string::npos);
    // EXPECT_NE records the failure but does not stop the function, so this return keeps the code
    // below from working with npos.
    if (end == std::string::npos) return text;
    const int grids = std::stoi(text.substr(start, end - start));
    // The 2 stands for the two grid lines added below, and both must change together. Only the
    // digits up to the first space are replaced: "12 number of standard grids" becomes "14 number
    // of standard grids".
    text.replace(start, text.find_first_of(" ", start) - start, std::to_string(grids + 2));
    const std::string zones = "$in//zones.asc zonegrid_soilmodel fillcode = 0 readcode = 1\n";
    text = replaced(text, zones,
                    zones +
                        "$in//glacier_fraction.asc GlacierizedCells fillcode = 0 readcode = 1\n"
                        "$in//glacier_codes.asc GlacierCodes fillcode = 0 readcode = 1\n");
    // kIceFirn ends with a blank line, so the section is closed before the "[permafrost]" header
    // that follows it.
    text = replaced(text, "[permafrost]\n", std::string(kIceFirn) + "[permafrost]\n");
    return switchedOff(text, {"SiltingUpModel", "SurfaceRoutingModel"});
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // Marks the test as failed and names the missing text, yet returns normally; the caller
    // carries on with the text unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

namespace {

// In the child: goes to workDir, sends output to outPath, sets the environment and
// replaces itself with korvo.
[[noreturn]] void execKorvo(const std::vector<std::string>& arguments, const std::string& workDir,
                            const std::string& outPath,
                            const std::vector<std::string>& environment) {
    // Status 126 stands for a failed preparation and 127, at the end, for a program that could not
    // be started. _exit keeps this copy of the test program from running the parent's exit
    // handlers.
    if (chdir(workDir.c_str()) != 0) _exit(126);
    std::FILE* out = std::freopen(outPath.c_str(), "w", stdout);
    // Standard error becomes a duplicate of standard output's descriptor. The two share one file
    // position, so neither overwrites what the other wrote.
    if (!out || dup2(fileno(stdout), 2) < 0) _exit(126);
    // putenv keeps the pointer instead of copying the text. The strings belong to the caller and
    // outlive the execv call, which is as long as they are needed.
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    std::string program = korvoPath();
    argv.push_back(program.data());
    // execv takes pointers to mutable characters, so they point into this copy; it must not be
    // changed or resized once argv is filled.
    std::vector<std::string> copy = arguments;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

int statusOf(int status) {
    // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

KorvoProcess::KorvoProcess(const std::vector<std::string>& arguments, const std::string& workDir,
                           const std::vector<std::string>& environment)
    : outPath_(workDir + "/.korvo-output") {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        // The child must not keep the writing end: holding it open itself, it would never see the
        // end of its input after closeInput.
        close(fds[1]);
        dup2(fds[0], 0);
        close(fds[0]);
        execKorvo(arguments, workDir, outPath_, environment);
    }
    close(fds[0]);
    input_ = fds[1];
}

KorvoProcess::~KorvoProcess() {
    closeInput();
    // A negative status_ means wait has not collected the child yet. It is killed and then
    // collected, so a test that stops early leaves neither a running korvo nor a zombie.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        wait();
    }
}

void KorvoProcess::send(const std::string& text) {
    if (input_ >= 0 && write(input_, text.data(), text.size()) < 0) closeInput();
}

void KorvoProcess::closeInput() {
    if (input_ >= 0) close(input_);
    // The -1 makes a second call, such as the destructor's, do nothing, and turns a later send
    // into a no-op.
    input_ = -1;
}

void KorvoProcess::signal(int signalNumber) { kill(pid_, signalNumber); }

std::string KorvoProcess::output() const { return readFile(outPath_); }

bool KorvoProcess::waitForOutput(const std::string& text, double timeoutSeconds) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // Reads the whole output file anew every 5 ms and searches from its start, so text printed
    // before the call matches at once. To wait for a repeated message, a test needs something that
    // tells the new one apart.
    while (std::chrono::steady_clock::now() < until) {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int KorvoProcess::wait() {
    // waitpid can collect a child only once, so the status is kept for later calls and for the
    // destructor. This does not close the input: a child that reads until the end of its input
    // needs closeInput first.
    if (status_ >= 0) return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = statusOf(status);
    return status_;
}

RunResult runKorvo(const std::vector<std::string>& arguments, const std::string& workDir,
                   const std::string& standardInput, const std::vector<std::string>& environment) {
    // KorvoProcess uses the same file name, and each start empties the file, so read one run's
    // output before starting another in the same folder.
    const std::string outPath = workDir + "/.korvo-output";
    const std::string inPath = workDir + "/.korvo-input";
    // With a file as standard input, the child finds the whole text followed by its end, and the
    // parent can simply wait without feeding a pipe.
    writeFile(inPath, standardInput);
    RunResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(inPath.c_str(), "r", stdin)) _exit(126);
        execKorvo(arguments, workDir, outPath, environment);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = statusOf(status);
    result.output = readFile(outPath);
    return result;
}

}  // namespace testsupport
