// The named double variables that expressions read and assign: a small vector searched
// by the upper-case form of the name, which is kept beside the name as written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct exprvariable {
    char name[32];   // as last stored, at most 30 characters
    char upper[32];  // the name in upper case
    double value;
};

class variablelist {
  public:
    // Longest stored name; longer names are cut, so they compare on these characters.
    static constexpr std::size_t kMaxNameLength = 30;

    // Replaces the value and the stored name of an existing name, else appends; true.
    bool add(std::string_view name, double value);
    bool set(std::string_view name, double value) { return add(name, value); }
    // True and the value when the name exists; value untouched otherwise.
    bool get(std::string_view name, double& value) const {
        const int index = indexOf(name);
        if (index < 0) return false;
        value = variables_[static_cast<std::size_t>(index)].value;
        return true;
    }
    void clear();
    bool exists(std::string_view name) const { return indexOf(name) >= 0; }
    // Position of the name, -1 when absent.
    int indexOf(std::string_view name) const {
        const int slot = letterSlot(name);
        return slot >= 0 ? letterIndex_[static_cast<std::size_t>(slot)] : findLong(name);
    }
    // Value at position index; false outside 0..count-1.
    bool getByIndex(int index, double& value) const;
    // Removes the name, the last variable taking its place; false when absent.
    bool remove(std::string_view name);
    int count() const { return static_cast<int>(variables_.size()); }

  private:
    // Position of a name that has no letter slot, -1 when absent.
    int findLong(std::string_view name) const;
    // The slot of a one-character name in letterIndex_, -1 for other names.
    static int letterSlot(std::string_view name) {
        if (name.size() != 1) return -1;
        const unsigned c = static_cast<unsigned char>(name[0]);
        // "@".."_", and a..z on the slots of their upper case.
        const bool slotted = (c >= 0x40 && c < 0x60) || (c >= 'a' && c <= 'z');
        return slotted ? static_cast<int>(c & 0x1f) : -1;
    }

    // Per variable, its first seven upper-case characters (zero-padded) and its length in
    // one word, side by side, so that a search mostly compares words.
    std::vector<std::uint64_t> heads_;
    std::vector<exprvariable> variables_;
    // Where the last search of a longer name ended ("Ans" is looked up on every call).
    mutable std::size_t lastLong_ = 0;
    // Positions of the one-character names "@".."_" (letters and "_" in upper case), -1
    // when absent: the usual names A..Z are found without a search.
    std::array<std::int16_t, 32> letterIndex_ = makeEmptyIndex();

    static constexpr std::array<std::int16_t, 32> makeEmptyIndex() {
        std::array<std::int16_t, 32> index{};
        index.fill(-1);
        return index;
    }
};
