// The expression parser's error object.
#include "overland/error.h"

#include <algorithm>
#include <cstring>

// Builds the fixed-size message of a parser error by joining the text of its id with a detail. The
// constructor gets the text from getText, which has an answer for unknown ids too, so there is no
// failure path. Id 103 with the detail x reads "Unknown variable x".
Error::Error(int errorColumn, int errorId, std::string_view detail)
    : column(errorColumn), id(errorId) {
    const char* text = getText(id);
    const std::size_t textLength = std::min(std::strlen(text), sizeof message - 1);
    std::memcpy(message, text, textLength);
    // textLength is at most 255 here, so the subtraction cannot wrap. An empty detail may have a
    // null data pointer, which is why the copy is skipped for length 0.
    const std::size_t detailLength = std::min(detail.size(), sizeof message - 1 - textLength);
    if (detailLength > 0) std::memcpy(message + textLength, detail.data(), detailLength);
    message[textLength + detailLength] = '\0';
}

const char* Error::getText(int id) {
    switch (id) {
        case 1:
            return "Syntax error in part: ";
        case 2:
            return "Syntax error";
        case 3:
            return "Parentesis ) missing";
        case 4:
            return "Empty expression";
        case 5:
            return "Unexpected part: ";
        case 6:
            return "Unexpected end of expression";
        case 7:
            return "Value expected";
        case 101:
            return "Unknown operator ";
        case 102:
            return "Unknown function ";
        case 103:
            return "Unknown variable ";
        case 200:
            return "Too long expression, maximum number of characters exceeded";
        case 300:
            return "Defining variable failed";
        case 400:
            return "Integer value expected in function ";
        default:
            return "Unknown error";
    }
}
