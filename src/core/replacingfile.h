// ReplacingFile: an output file written under a temporary name beside its target
// and renamed over the target only when complete, so that a failed or interrupted
// write never destroys an earlier complete file of the same name.
#pragma once

#include <cstdio>
#include <string>

class ReplacingFile {
  public:
    ReplacingFile() = default;
    // Removes the temporary file unless commit() succeeded.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file for target; false when it cannot be created.
    bool open(const std::string& target, const char* mode);
    std::FILE* get() const { return file_; }
    // Closes the temporary file; false when closing fails.
    bool close();
    // Renames the closed temporary file over the target; false when that fails.
    bool commit();
    const std::string& temporaryName() const { return temporary_; }

  private:
    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temporary_;
    bool committed_ = false;
};
