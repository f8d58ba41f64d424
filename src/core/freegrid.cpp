// claimFreeGrid: first free grid-table position, or the caller's message and code 12.
#include "core/freegrid.h"

#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gridrecord.h"
#include "core/korvoerror.h"

// Only looks the position up: the table is const, so the caller must fill that place before the
// next claim. When the table is full the whole log entry is written before the throw.
int claimFreeGrid(const GridTable& table, diagstream& diag, std::string_view before,
                  std::string_view after) {
    const int position = table.firstFree();
    if (position <= GridTable::kLastUsable) return position;
    diag << std::string(before) << GridTable::kSize - 1;
    if (!after.empty()) diag << std::string(after);
    diag << "[end-entry]";
    throwCode(errorcode::kNoFreeGrid);
}
