// readGrowingTable: reads the entries of a table whose size a control file claims one by
// one into a list that grows as they arrive, so that a count the file does not hold ends
// at the first missing entry instead of claiming the memory of every entry first.
#pragma once

#include <algorithm>
#include <vector>

// readEntry(entries, i) reads entry i into entries[i] (entries[0 .. i - 1] are read
// already) and throws on a missing entry. create(count) makes the records 0..count; the
// entries read are moved into records 1..count.
template <class Entry, class Create, class ReadEntry>
Entry* readGrowingTable(int count, Create create, ReadEntry readEntry) {
    std::vector<Entry> entries(1);
    for (int i = 1; i <= count; ++i) {
        entries.emplace_back();
        readEntry(entries.data(), i);
    }
    Entry* table = create(count);
    std::move(entries.begin() + 1, entries.end(), table + 1);
    return table;
}
