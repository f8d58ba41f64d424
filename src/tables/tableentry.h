// tableentry: the common head (class name and code) of the land-use, multilayer
// land-use and soil-type records. In entry 0 of a table `code` is the number of
// classes (entries 1..count).
#pragma once

#include <string>
#include <string_view>

struct tableentry {
    static constexpr std::size_t kMaxNameLength = 199;

    std::string name;  // the word after the code in the table, at most 199 characters
    int code = 0;

    tableentry() { name.reserve(kMaxNameLength + 1); }
    explicit tableentry(int c) : tableentry() { code = c; }

    int getCode() const { return code; }
    void setCode(int c) { code = c; }
    const std::string& getName() const { return name; }
    void setName(std::string_view n) { name.assign(n.substr(0, kMaxNameLength)); }
};
