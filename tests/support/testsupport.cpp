// Test helpers shared by every test program.
#include "support/testsupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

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
    return bin ? bin : "korvo";
}

std::string sourceDir() {
    const char* dir = std::getenv("KORVO_SOURCE_DIR");
    return dir ? dir : ".";
}

RunResult runKorvo(const std::vector<std::string>& arguments, const std::string& workDir,
                   const std::string& standardInput) {
    const std::string outPath = workDir + "/.korvo-output";
    const std::string inPath = workDir + "/.korvo-input";
    writeFile(inPath, standardInput);
    RunResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0) _exit(126);
        std::FILE* out = std::freopen(outPath.c_str(), "w", stdout);
        if (!out || dup2(fileno(stdout), 2) < 0) _exit(126);
        if (!std::freopen(inPath.c_str(), "r", stdin)) _exit(126);
        std::vector<char*> argv;
        std::string program = korvoPath();
        argv.push_back(program.data());
        std::vector<std::string> copy = arguments;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readFile(outPath);
    return result;
}

}  // namespace testsupport
