// claimFreeGrid: the one place where a new grid takes a free grid-table position.
#pragma once

#include <string_view>

class diagstream;
class GridTable;

// The first free position 1..999 of the table. When every one is taken, logs one entry made
// of before, the table size 1000 and after (each caller reports it in its own words), and
// throws the code of a full grid table.
int claimFreeGrid(const GridTable& table, diagstream& diag, std::string_view before,
                  std::string_view after = "");
