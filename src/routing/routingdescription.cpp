// Routing description language: keyword counts and reading with stream rules.
#include "routing/routingdescription.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace routingdesc {

namespace {

// Finds keywords as plain substrings and reads numbers and words from a block's text through a
// moving position. A successful read leaves the position just behind what it took, so calls must
// follow the order of the text; a false result changes neither the position nor the output
// argument. A limit is compared only with the place of the "=", not with the value behind it.
constexpr const char* kKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

size_t skipBlanks(const std::string& text, size_t position) {
    // isspace is undefined for negative values other than EOF, and a plain char can be negative,
    // hence the cast.
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])))
        ++position;
    return position;
}

}  // namespace

int countSubstring(const std::string& text, const std::string& pattern) {
    if (pattern.empty()) return 0;
    int count = 0;
    // Restarting one character behind each hit counts overlaps: "AA" is found twice in "AAA".
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1))
        ++count;
    return count;
}

bool contains(const std::string& text, const char* keyword) {
    return text.find(keyword) != std::string::npos;
}

bool hasItemKeyword(const std::string& line) {
    for (const char* keyword : {"SUMTRIB", "OL", "AL", "ZL", "SP"})
        if (contains(line, keyword)) return true;
    return false;
}

// Searches each keyword separately and keeps the smallest hit: in "OL 3 ZL 1" the result is 0 from
// 0, but 5 from 1. To find where an item ends, start behind its own keyword.
size_t nextKeyword(const std::string& text, size_t from) {
    size_t first = text.size();
    for (const char* keyword : kKeywords) {
        const size_t at = text.find(keyword, from);
        if (at != std::string::npos && at < first) first = at;
    }
    return first;
}

bool DescriptionText::skipPast(const char* keyword) {
    const size_t at = text_.find(keyword, position_);
    if (at == std::string::npos) return false;
    position_ = at + std::char_traits<char>::length(keyword);
    return true;
}

bool DescriptionText::readInt(long& value) {
    const size_t start = skipBlanks(text_, position_);
    if (start >= text_.size()) return false;
    const char* begin = text_.c_str() + start;
    char* end = nullptr;
    errno = 0;
    // strtol stops at the first character that is no digit, so "12.5" gives 12 and leaves the
    // position at ".5".
    const long read = std::strtol(begin, &end, 10);
    if (end == begin) return false;
    value = read;
    position_ = start + static_cast<size_t>(end - begin);
    return true;
}

bool DescriptionText::readNumber(double& value) {
    const size_t start = skipBlanks(text_, position_);
    if (start >= text_.size()) return false;
    const char* begin = text_.c_str() + start;
    char* end = nullptr;
    const double read = std::strtod(begin, &end);
    if (end == begin) return false;
    value = read;
    position_ = start + static_cast<size_t>(end - begin);
    return true;
}

bool DescriptionText::readWord(std::string& word) {
    size_t p = skipBlanks(text_, position_);
    if (p >= text_.size()) return false;
    const size_t start = p;
    while (p < text_.size() && !std::isspace(static_cast<unsigned char>(text_[p]))) ++p;
    word.assign(text_, start, p - start);
    position_ = p;
    return true;
}

bool DescriptionText::readValueAfterEquals(double& value, size_t limit) {
    const size_t at = text_.find('=', position_);
    if (at == std::string::npos || at >= limit) return false;
    const size_t start = skipBlanks(text_, at + 1);
    const char* begin = text_.c_str() + start;
    char* end = nullptr;
    const double read = std::strtod(begin, &end);
    // An "=" without a number still returns true; the position stops right behind it, so the text
    // there can be read again as a word.
    if (end == begin) {
        value = std::nan("");
        position_ = at + 1;
    } else {
        value = read;
        position_ = start + static_cast<size_t>(end - begin);
    }
    return true;
}

bool DescriptionText::readWordAfterEquals(std::string& word, size_t limit) {
    const size_t at = text_.find('=', position_);
    if (at == std::string::npos || at >= limit) return false;
    size_t p = skipBlanks(text_, at + 1);
    const size_t start = p;
    while (p < text_.size() && !std::isspace(static_cast<unsigned char>(text_[p]))) ++p;
    // When only blanks follow the "=", the word is empty and the result still true, unlike
    // readWord at the end of the text.
    word.assign(text_, start, p - start);
    position_ = p;
    return true;
}

}  // namespace routingdesc
