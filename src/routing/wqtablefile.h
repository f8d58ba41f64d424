// The water-level/discharge table file of one channel ("wq_table.NNN", "wq_tabZL.NNN"):
// title, the channel's input values, then one line per table row.
#pragma once

#include <string>

#include "routing/wqtable.h"

namespace wq {

// Appends the whole file text after the title line; channel holds the recession
// factors in kc and kf (the file shows the storage constants computed back).
void appendTableText(std::string& text, const ChannelValues& channel, const TableSettings& settings,
                     const wqtab& table);

// Writes text as the file name (beside it first, renamed when complete); false when
// the file cannot be created or completed.
bool writeTextFile(const std::string& name, const std::string& text);

}  // namespace wq
