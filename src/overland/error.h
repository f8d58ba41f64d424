// The error raised inside the expression parser and turned into its answer text.
#pragma once

#include <string_view>

class Error {
  public:
    // The message is the id's text followed by detail, cut to 255 characters.
    Error(int errorColumn, int errorId, std::string_view detail = {});

    // The fixed text of an error id ("Unknown error" for ids without one).
    static const char* getText(int id);

    int column;  // 1-based position of the offending token, -1 when unknown
    int id;
    char message[256];
};
