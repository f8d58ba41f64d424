// Output files written beside their target and renamed when complete.
#include "core/replacingfile.h"

#include <unistd.h>

#include <cstdio>

ReplacingFile::~ReplacingFile() {
    if (file_) std::fclose(file_);
    if (!committed_ && !temporary_.empty()) std::remove(temporary_.c_str());
}

bool ReplacingFile::open(const std::string& target, const char* mode) {
    target_ = target;
    // The process id keeps concurrent runs writing into one folder apart.
    temporary_ = target + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
    file_ = std::fopen(temporary_.c_str(), mode);
    if (!file_) temporary_.clear();
    return file_ != nullptr;
}

bool ReplacingFile::close() {
    if (!file_) return false;
    const int result = std::fclose(file_);
    file_ = nullptr;
    return result == 0;
}

bool ReplacingFile::commit() {
    if (file_ || temporary_.empty()) return false;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}
