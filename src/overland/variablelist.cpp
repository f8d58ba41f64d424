// The expression parser's variable list.
#include "overland/variablelist.h"

#include <algorithm>
#include <cstring>

namespace {

// The search key of name: at most kMaxNameLength characters, ASCII letters in upper case.
std::size_t upperKey(std::string_view name, char* key) {
    const std::size_t n = std::min(name.size(), variablelist::kMaxNameLength);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = name[i];
        key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    key[n] = '\0';
    return n;
}

}  // namespace

int variablelist::indexOf(std::string_view name) const {
    char key[32];
    const std::size_t n = upperKey(name, key);
    for (std::size_t i = 0; i < variables_.size(); ++i)
        if (variables_[i].length == n && std::memcmp(variables_[i].upper, key, n) == 0)
            return static_cast<int>(i);
    return -1;
}

bool variablelist::add(std::string_view name, double value) {
    const int index = indexOf(name);
    exprvariable* v = nullptr;
    if (index >= 0) {
        v = &variables_[static_cast<std::size_t>(index)];
    } else {
        v = &variables_.emplace_back();
    }
    const std::size_t n = upperKey(name, v->upper);
    std::memcpy(v->name, name.data(), n);
    v->name[n] = '\0';
    v->length = static_cast<unsigned char>(n);
    v->value = value;
    return true;
}

bool variablelist::get(std::string_view name, double& value) const {
    const int index = indexOf(name);
    if (index < 0) return false;
    value = variables_[static_cast<std::size_t>(index)].value;
    return true;
}

bool variablelist::getByIndex(int index, double& value) const {
    if (index < 0 || index >= count()) return false;
    value = variables_[static_cast<std::size_t>(index)].value;
    return true;
}

bool variablelist::remove(std::string_view name) {
    const int index = indexOf(name);
    if (index < 0) return false;
    variables_[static_cast<std::size_t>(index)] = variables_.back();
    variables_.pop_back();
    return true;
}
