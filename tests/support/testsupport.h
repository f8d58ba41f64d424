// Test helpers: a temporary folder per test, file writers and running korvo as a child.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

struct RunResult {
    int exitStatus = -1;  // the child's exit status, or 128 + signal
    std::string output;   // standard output and standard error together
};

// Runs the korvo program (from $KORVO_BIN) with the arguments in folder workDir.
RunResult runKorvo(const std::vector<std::string>& arguments, const std::string& workDir,
                   const std::string& standardInput = "");
// The path of the korvo program.
std::string korvoPath();
// The source tree root (from $KORVO_SOURCE_DIR).
std::string sourceDir();

}  // namespace testsupport
