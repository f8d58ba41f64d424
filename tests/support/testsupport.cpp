// Test helpers shared by every test program.
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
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

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int countFiles(const std::filesystem::path& folder, const std::string& extension) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.path().extension() == extension;
    return files;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    savedCurrent_ = limit.rlim_cur;
    std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = savedCurrent_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
}

namespace {

// The child's side of expectCodeInChild: limits, body, memory check, exit with the code.
[[noreturn]] void runBodyAndExit(const std::function<int()>& body, int seconds) {
#if !defined(__SANITIZE_ADDRESS__)
    long pages = 0;
    if (std::ifstream statm("/proc/self/statm"); statm >> pages) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
            (rlim_t{1} << 30);
        setrlimit(RLIMIT_AS, &limit);
    }
#endif
    alarm(static_cast<unsigned>(seconds));
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    int code = 255;
    try {
        code = body();
    } catch (...) {
        std::fprintf(stderr, "the body threw something else than a code\n");
    }
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    const long claimed = after.ru_maxrss - before.ru_maxrss;
    if (claimed > kClaimBoundKiB) {
        std::fprintf(stderr, "the body claimed %ld KiB\n", claimed);
        code = 253;
    }
    std::fflush(nullptr);
    _exit(code & 0xFF);
}

}  // namespace

void expectCodeInChild(const std::function<int()>& body, int expectedCode, int seconds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runBodyAndExit(body, seconds), ::testing::ExitedWithCode(expectedCode), "");
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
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

void copyExampleBasin(const std::filesystem::path& dir) {
    const std::filesystem::path basin = std::filesystem::path(sourceDir()) / "examples" / "basin";
    for (const auto& entry : std::filesystem::directory_iterator(basin)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".asc" || ext == ".dat" || ext == ".ctl")
            std::filesystem::copy_file(entry.path(), dir / entry.path().filename());
    }
    std::filesystem::create_directory(dir / "output");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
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
    if (chdir(workDir.c_str()) != 0) _exit(126);
    std::FILE* out = std::freopen(outPath.c_str(), "w", stdout);
    if (!out || dup2(fileno(stdout), 2) < 0) _exit(126);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    std::string program = korvoPath();
    argv.push_back(program.data());
    std::vector<std::string> copy = arguments;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

int statusOf(int status) {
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
    input_ = -1;
}

void KorvoProcess::signal(int signalNumber) { kill(pid_, signalNumber); }

std::string KorvoProcess::output() const { return readFile(outPath_); }

bool KorvoProcess::waitForOutput(const std::string& text, double timeoutSeconds) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < until) {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int KorvoProcess::wait() {
    if (status_ >= 0) return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = statusOf(status);
    return status_;
}

RunResult runKorvo(const std::vector<std::string>& arguments, const std::string& workDir,
                   const std::string& standardInput, const std::vector<std::string>& environment) {
    const std::string outPath = workDir + "/.korvo-output";
    const std::string inPath = workDir + "/.korvo-input";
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
