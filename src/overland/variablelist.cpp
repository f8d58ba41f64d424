// The expression parser's variable list.
#include "overland/variablelist.h"

#include <algorithm>
#include <cstring>

namespace {

// Stores and finds named double values without regard to the case of a to z. One-character names
// from "@" to "_" and a to z go through letterIndex_; other names go through findLong, which
// compares head words and, for longer names, the stored upper-case text. heads_ and variables_ run
// in parallel: position i in both belongs to the same variable, so add and remove change them
// together, and letterIndex_ has to follow when a variable moves.
char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view cutName(std::string_view name) {
    return name.substr(0, variablelist::kMaxNameLength);
}

// The search word of a name: its first seven characters in upper case (zero-padded) and
// its length in the top byte.
std::uint64_t headOf(std::string_view cut) {
    // Having the length in the word keeps a short name apart from a longer one with the same
    // start. "Ans" puts 3 in the top byte and 'A', 'N', 'S' from the lowest byte up:
    // 0x0300000000534E41.
    std::uint64_t head = static_cast<std::uint64_t>(cut.size()) << 56;
    const std::size_t n = std::min<std::size_t>(cut.size(), 7);
    for (std::size_t i = 0; i < n; ++i)
        head |= static_cast<std::uint64_t>(static_cast<unsigned char>(upperChar(cut[i])))
                << (8 * i);
    return head;
}

// Whether the stored upper-case name equals name in upper case.
bool sameName(const char* upper, std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i)
        if (upper[i] != upperChar(name[i])) return false;
    return true;
}

}  // namespace

void variablelist::clear() {
    heads_.clear();
    variables_.clear();
    letterIndex_ = makeEmptyIndex();
}

int variablelist::findLong(std::string_view name) const {
    const std::string_view cut = cutName(name);
    const std::uint64_t head = headOf(cut);
    // Up to seven characters the head holds the whole name, so equal heads settle it. From eight
    // on they only rule out candidates; the lengths are then known to be equal, which lets
    // sameName run over the size of name alone.
    auto matches = [&](std::size_t i) {
        return heads_[i] == head && (cut.size() <= 7 || sameName(variables_[i].upper, cut));
    };
    // lastLong_ may be out of date after remove or clear, so it is only a hint: bound and name are
    // tested again before it is used.
    if (lastLong_ < heads_.size() && matches(lastLong_)) return static_cast<int>(lastLong_);
    for (std::size_t i = 0; i < heads_.size(); ++i)
        if (matches(i)) {
            lastLong_ = i;
            return static_cast<int>(i);
        }
    return -1;
}

bool variablelist::add(std::string_view name, double value) {
    const int slot = letterSlot(name);
    if (slot >= 0) {  // the usual one-letter names: no search and no loops
        std::int16_t& index = letterIndex_[static_cast<std::size_t>(slot)];
        if (index < 0) {
            index = static_cast<std::int16_t>(count());
            heads_.push_back(headOf(name));
            variables_.emplace_back();
        }
        exprvariable& v = variables_[static_cast<std::size_t>(index)];
        v.name[0] = name[0];
        v.name[1] = '\0';
        v.upper[0] = upperChar(name[0]);
        v.upper[1] = '\0';
        v.value = value;
        return true;
    }
    const std::string_view cut = cutName(name);
    const int index = indexOf(cut);
    exprvariable* v = nullptr;
    if (index >= 0) {
        v = &variables_[static_cast<std::size_t>(index)];
    } else {
        heads_.push_back(headOf(cut));
        v = &variables_.emplace_back();
    }
    const std::size_t n = cut.size();
    // An empty name may come with a null pointer, which memcpy must not get.
    if (n > 0) std::memcpy(v->name, cut.data(), n);
    v->name[n] = '\0';
    for (std::size_t i = 0; i < n; ++i) v->upper[i] = upperChar(cut[i]);
    v->upper[n] = '\0';
    v->value = value;
    return true;
}

bool variablelist::getByIndex(int index, double& value) const {
    if (index < 0 || index >= count()) return false;
    value = variables_[static_cast<std::size_t>(index)].value;
    return true;
}

bool variablelist::remove(std::string_view name) {
    const std::string_view cut = cutName(name);
    const int index = indexOf(cut);
    if (index < 0) return false;
    const auto i = static_cast<std::size_t>(index);
    // The last variable moves to position i; when it is the removed one, its slot ends -1.
    const int movedSlot = letterSlot(variables_.back().name);
    if (movedSlot >= 0)
        letterIndex_[static_cast<std::size_t>(movedSlot)] = static_cast<std::int16_t>(i);
    const int removedSlot = letterSlot(cut);
    if (removedSlot >= 0) letterIndex_[static_cast<std::size_t>(removedSlot)] = -1;
    variables_[i] = variables_.back();
    variables_.pop_back();
    heads_[i] = heads_.back();
    heads_.pop_back();
    return true;
}
