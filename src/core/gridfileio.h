// gridfileio: pieces shared by the grid and stack file readers and writers of
// modelobject: the read file, the geometry-mismatch report and the commit of a
// written file.
#pragma once

#include <cstdio>
#include <string>

class modelobject;
class ReplacingFile;

// A read file, closed silently on every early exit; close() reports a failure.
class InputFile {
  public:
    explicit InputFile(std::FILE* file) : file_(file) {}
    ~InputFile() {
        if (file_) std::fclose(file_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    std::FILE* get() const { return file_; }
    bool close() {
        const int result = std::fclose(file_);
        file_ = nullptr;
        return result == 0;
    }

  private:
    std::FILE* file_;
};

// Logs that the header of path (in o.gridHeader) does not match the model's geometry,
// closes the file and throws 24 (23 when closing fails). afterName ends the first
// line of the message; kind ("grid" or "stack") names the file in the closing error.
[[noreturn]] void failGeometry(modelobject& o, InputFile& file, const std::string& path,
                               const char* afterName, const char* kind);

// Closes the written temporary file and renames it over path; logs and throws 27
// when either fails.
void commitOutput(modelobject& o, ReplacingFile& out, const std::string& path);
