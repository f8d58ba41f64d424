// routingclass: one element'j sub-block of the state file: the translation rows of its
// channels, the sub-channel storages, the river records and the reservoir states.
// Floating values are written in the shortest form that reads back to the same double.
#include <charconv>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"
#include "core/riverflowtable.h"
#include "routing/routingclass.h"

namespace {

void appendNumber(std::string& text, double value) {
    char buffer[gridtext::kMaxNumberChars];
    text.append(buffer, gridtext::formatShortest(buffer, value));
}

// snprintf returns the length of the complete text and that length is appended, so a format with
// its numbers must stay below the 160 characters of the buffer. A format may use fewer than three
// integers; surplus arguments are ignored.
void appendf(std::string& text, const char* format, int a, int b = 0, int c = 0) {
    char buffer[160];
    const int n = std::snprintf(buffer, sizeof buffer, format, a, b, c);
    text.append(buffer, static_cast<size_t>(n));
}

// Whitespace-separated reading with the line count of the position.
struct StateReader {
    const char* p;
    const char* end;
    long& line;

    void skipSpace() {
        while (p < end && gridtext::isSpace(*p)) {
            if (*p == '\n') ++line;
            ++p;
        }
    }
    // from_chars accepts no leading plus, so one is stepped over first. On failure p stays at the
    // start of the word, with the white space before it already skipped and counted, and value
    // keeps what it held.
    bool readInt(long& value) {
        skipSpace();
        const char* from = p;
        if (from < end && *from == '+') ++from;
        const auto result = std::from_chars(from, end, value);
        if (result.ec != std::errc()) return false;
        p = result.ptr;
        return true;
    }
    bool readDouble(double& value) {
        skipSpace();
        const char* next = gridtext::parseNumber(p, end, value);
        if (!next) return false;
        p = next;
        return true;
    }
    // Drops the remark behind the values and moves to the next line. A line break is counted
    // either here or in skipSpace(), since p has then moved past it.
    void skipLine() {
        while (p < end && *p != '\n') ++p;
        if (p < end) {
            ++p;
            ++line;
        }
    }
};

}  // namespace

// The order and count of the numbers are the format: readStorageContent() walks the same loops and
// skips the remarks in parentheses. Both runs must agree on nsubint, the table lengths, the tracer
// count and the presence of riverRecords, because the reader takes these from its own set-up and
// not from the file.
void routingclass::writeStorageContent(std::string& text) {
    appendf(text, "%d (routing subbasin with tributaries", tgCode);
    for (int c = 1; c <= counts.nOL; ++c) appendf(text, " %d", codes[c]);
    text += '\n';

    // Positions run from 1 to nsubint + m, ten to a line: with 23 positions the breaks fall after
    // 10 and 20, and the last three stay on an open line.
    auto translationRow = [&](int c, int t, int a) {
        const double* row = flows.row(t, a);
        const int positions = nsubint + tables[c].m;
        for (int p = 1; p <= positions; ++p) {
            appendNumber(text, row[p]);
            text += ' ';
            if (p % 10 == 0) text += '\n';
        }
    };
    // number serves the remark alone, the values come from c. External inflows are thus labelled
    // from 1, although their c starts after the tributaries.
    auto subChannelLines = [&](int c, int number) {
        for (int k = 1; k <= subChannels(c); ++k) {
            for (int j = 1; j <= nsubint; ++j) {
                appendNumber(text, Qaus(c, k, j));
                text += ' ';
            }
            appendf(text, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", number, k,
                    nsubint);
            appendNumber(text, qvzuq(c, k));
            appendf(text, " (wqtab[local tributary %d].qvzuq[subchannel %d])\n", number, k);
        }
    };

    for (int c = 1; c <= counts.nOL + counts.nSUM; ++c)
        forEachCarried(c, [&](int a) {
            for (int t = 0; t <= tracerCount; ++t) {
                appendf(text, "%d %d (tracer/flow index and tributary subbasin)\n", t, a);
                translationRow(c, t, a);
                text += '\n';
            }
            subChannelLines(c, c);
            if (riverRecords) {
                const riverflowrecord& r = (*riverRecords)[a];
                for (int t = 0; t <= tracerCount; ++t) {
                    appendNumber(text, r.flow_mm[t]);
                    text += ' ';
                }
                appendf(text, "(riverflow_table[%d].flow_mm[%d])\n", a, tracerCount + 1);
                appendNumber(text, r.flowm3s);
                text += ' ';
                appendNumber(text, r.speed);
                appendf(text, " (riverflow_table[%d].flowm3s/speed\n", a);
            }
        });

    for (int z = 1; z <= counts.nZL; ++z) {
        const int c = counts.nOL + counts.nSUM + z;
        const int a = flowIndex(c);
        for (int t = 0; t <= tracerCount; ++t) {
            appendf(text, "%d %d (tracer/flow index and external inflow)\n", t, a);
            translationRow(c, t, a);
        }
        // The rows of one inflow get no closing break of their own, so the next header can follow
        // on the same line. The reader copes because header() skips white space, not lines, before
        // its first number.
        text += '\n';
        subChannelLines(c, z);
    }

    // Reservoir states follow their count: the volume and the concentrations.
    appendf(text, "%d (number of reservoirs)\n", counts.nSP);
    for (int r = 1; r <= counts.nSP; ++r) {
        for (double value : reservoirs[r]->state) {
            appendNumber(text, value);
            text += ' ';
        }
        appendf(text, " (reservoir %d)\n", r);
    }
    text += "\n\n";
}

// Returns the position behind the last reservoir line and leaves the blank lines after it unread.
// Values go straight into the live storages, so a failure part way leaves the earlier ones
// overwritten.
const char* routingclass::readStorageContent(const char* p, const char* end,
                                             const std::string& fileName, long& lines) {
    StateReader in{p, end, lines};
    auto fail = [&](const char* what, long position) {
        *diag << "FATAL: error reading " << what << " in file " << fileName << " (position "
              << position << ")"
              << "[end-entry]";
        throwCode(errorcode::kStorageMismatch);
    };
    long value = 0;
    const long first = lines;
    if (!in.readInt(value) || value != tgCode) fail("subbasin code", first);
    in.skipLine();

    auto values = [&](double* target, int count, int stride = 1) {
        for (int v = 0; v < count; ++v)
            if (!in.readDouble(target[v * stride])) fail("stored values", lines);
    };
    // Checking t and a before a row is stored keeps a file with another order of tracers or
    // tributaries from filling the wrong row.
    auto header = [&](int t, int a) {
        long tracer = 0, index = 0;
        const bool read = in.readInt(tracer);
        const long position = lines;
        if (!read || tracer != t) fail("tracer code", position);
        if (!in.readInt(index) || index != a) fail("tributary index", position);
        in.skipLine();
    };
    auto translationRow = [&](int c, int t, int a) {
        values(flows.row(t, a) + 1, nsubint + tables[c].m);
    };
    auto subChannelLines = [&](int c) {
        for (int k = 1; k <= subChannels(c); ++k) {
            // The nsubint values are filled as one run of doubles, so Qaus(c, k, 1 .. nsubint)
            // must lie side by side in memory.
            values(&Qaus(c, k, 1), nsubint);
            in.skipLine();
            values(&qvzuq(c, k), 1);
            in.skipLine();
        }
    };

    for (int c = 1; c <= counts.nOL + counts.nSUM; ++c)
        forEachCarried(c, [&](int a) {
            for (int t = 0; t <= tracerCount; ++t) {
                header(t, a);
                translationRow(c, t, a);
            }
            subChannelLines(c);
            if (riverRecords) {
                riverflowrecord& r = (*riverRecords)[a];
                values(r.flow_mm, tracerCount + 1);
                in.skipLine();
                values(&r.flowm3s, 1);
                values(&r.speed, 1);
                in.skipLine();
            }
        });
    for (int z = 1; z <= counts.nZL; ++z) {
        const int c = counts.nOL + counts.nSUM + z;
        for (int t = 0; t <= tracerCount; ++t) {
            header(t, flowIndex(c));
            translationRow(c, t, flowIndex(c));
        }
        subChannelLines(c);
    }
    forgetRows();
    const bool read = in.readInt(value);
    const long position = lines;
    if (!read || value != counts.nSP) fail("reservoir code", position + 1);
    in.skipLine();
    for (int r = 1; r <= counts.nSP; ++r) {
        // setParameters() sized state to the tracer count plus one, and that size decides how many
        // numbers are read. The concentrations must be in before the lake level is set, since
        // spreadLevel() copies them into the covered cells.
        std::vector<double>& state = reservoirs[r]->state;
        values(state.data(), static_cast<int>(state.size()));
        in.skipLine();
        // A lake stands on its cells as the earlier run's last step left it: the ponding
        // grid that run wrote was taken before the routing spread its last volume.
        reservoirs[r]->setLakeLevel(state[0]);
    }
    return in.p;
}
