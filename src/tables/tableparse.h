// Small parsers shared by the table readers: the value of a "key = value;" item
// and numbers read from the start of a text as scanf would (white space skipped).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace tableparse {

inline constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";

enum class ValueStatus { absent, found, malformed };

// The text between the first "=" and the first ";" after the first occurrence of key.
inline ValueStatus keyValue(std::string_view text, std::string_view key, std::string& value) {
    const std::size_t pos = text.find(key);
    if (pos == std::string_view::npos) return ValueStatus::absent;
    const std::size_t from = pos + key.size();
    const std::size_t eq = text.find('=', from);
    const std::size_t semi = text.find(';', from);
    if (eq == std::string_view::npos || semi == std::string_view::npos || semi < eq)
        return ValueStatus::malformed;
    value.assign(text.substr(eq + 1, semi - eq - 1));
    return ValueStatus::found;
}

template <class T>
bool parsePrefix(std::string_view text, T& target, std::size_t* used) {
    std::size_t start = text.find_first_not_of(kWhiteSpace);
    if (start == std::string_view::npos) return false;
    if (text[start] == '+' && start + 1 < text.size() && text[start + 1] != '-') ++start;
    const char* first = text.data() + start;
    T value{};
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc()) return false;
    target = value;
    if (used) *used = static_cast<std::size_t>(ptr - text.data());
    return true;
}

inline bool parseIntPrefix(std::string_view text, int& target, std::size_t* used = nullptr) {
    return parsePrefix(text, target, used);
}

inline bool parseDoublePrefix(std::string_view text, double& target, std::size_t* used = nullptr) {
    return parsePrefix(text, target, used);
}

// One line of a text file without its line end; false at the end of the file.
inline bool readLine(std::FILE* file, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

}  // namespace tableparse
