// The routing description language of "[routing_model]": lines with the keywords
// TG, OL, SUMTRIB, ZL, AL and SP (plain substrings, also inside words), joined into one
// text per block, read with stream rules from a moving reading position.
#pragma once

#include <cstddef>
#include <string>

namespace routingdesc {

// Number of occurrences of pattern in text, overlapping ones included.
int countSubstring(const std::string& text, const std::string& pattern);
bool contains(const std::string& text, const char* keyword);
// True when the line contains one of "OL", "SUMTRIB", "ZL", "AL", "SP".
bool hasItemKeyword(const std::string& line);
// Start of the first keyword of any kind at or after from; the text's size when none.
size_t nextKeyword(const std::string& text, size_t from);

// A reading position in a joined description text.
class DescriptionText {
  public:
    explicit DescriptionText(const std::string& text, size_t position = 0)
        : text_(text), position_(position) {}

    size_t position() const { return position_; }
    const std::string& text() const { return text_; }
    void setPosition(size_t position) { position_ = position; }
    // Moves behind the next occurrence of keyword; false (position unchanged) when none.
    bool skipPast(const char* keyword);
    // An integer read at the position (leading blanks skipped); false when none.
    bool readInt(long& value);
    // The number after the next "=" before limit; NaN when no number follows the "=".
    // False when no "=" lies before limit.
    bool readValueAfterEquals(double& value, size_t limit);
    // A number or a word read at the position (leading blanks skipped); false when none.
    bool readNumber(double& value);
    bool readWord(std::string& word);
    // The word after the next "=" before limit (leading blanks skipped).
    bool readWordAfterEquals(std::string& word, size_t limit);

  private:
    const std::string& text_;
    size_t position_;
};

}  // namespace routingdesc
