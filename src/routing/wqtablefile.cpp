// Water-level/discharge table files.
#include "routing/wqtablefile.h"

#include "core/replacingfile.h"
#include "core/zonalstatistic.h"

namespace wq {

namespace {

// Formats a channel's water-level/discharge table as text and stores finished text on disk.
// appendTableText only extends the string it is given, so the caller puts the title line in first
// and hands the completed text to writeTextFile. The two functions share no state, and a failed
// write shows up in the return value of writeTextFile.
const char* const kDashes79 =
    "-------------------------------------------------------------------------------\n";

}  // namespace

void appendTableText(std::string& text, const ChannelValues& c, const TableSettings& settings,
                     const wqtab& table) {
    text += "input parameters from the control file:\n";
    text += "------------------------------------------\n";
    zonalstatistic::appendFormat(text, "storage constant mean channel [h] : %7.2f\n",
                                 storageConstantOf(c.kc));
    zonalstatistic::appendFormat(text, "storage constant flood plain [h]  : %7.2f\n",
                                 storageConstantOf(c.kf));
    zonalstatistic::appendFormat(text, "width of the mean channel [m]     : %7.2f\n", c.bc);
    zonalstatistic::appendFormat(text, "width of flood plains  [m]        : %7.2f\n", c.bf);
    zonalstatistic::appendFormat(text, "depth of mean channel  [m]        : %7.2f\n", c.h);
    zonalstatistic::appendFormat(text, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", c.Mc);
    zonalstatistic::appendFormat(text, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", c.Mf);
    // c.s holds the square root of the slope, so it is squared for display: 0.1 is printed as
    // 0.0100.
    zonalstatistic::appendFormat(text, "slope angle            [1/1]      : %7.4f\n", c.s * c.s);
    zonalstatistic::appendFormat(text, "channel length         [m]        : %7.1f\n", c.length);
    zonalstatistic::appendFormat(text, "catchment area         [km^2]     : %7.2f\n", c.area);
    zonalstatistic::appendFormat(text, "min. spec. discharge   [l/s/km^2] : %7.1f\n",
                                 settings.qmin);
    zonalstatistic::appendFormat(text, "max. spec. discharge   [l/s/km^2] : %7.1f\n",
                                 settings.qmax);
    zonalstatistic::appendFormat(text, "intervals for w-q-table[-]        : %7.0f\n",
                                 settings.intervals + 1);
    zonalstatistic::appendFormat(text, "sub-intervals (time)   [-]        : %7d  \n",
                                 settings.nsubint);
    zonalstatistic::appendFormat(text, "number of sub-channels            : %7.0f\n", table.n);
    zonalstatistic::appendFormat(text, "total number of storage elements  : %7d  \n",
                                 table.m + settings.nsubint);
    text += kDashes79;
    // Both title lines are fixed text laid out for the row format below. If a column width changes
    // there, they have to change with it.
    text += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
    text += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
    text += kDashes79;
    const int top = lastRow(settings.intervals);
    // Rows count from 1 up to and including top; element 0 of the column arrays is not printed.
    for (int r = 1; r <= top; ++r)
        zonalstatistic::appendFormat(
            text, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n",
            r, table.q_mm[r], table.q[r], table.Q[r], table.dm[r], table.df[r], table.v[r],
            table.vm[r], table.vf[r], table.t[r], table.delta[r], table.u[r]);
}

bool writeTextFile(const std::string& name, const std::string& text) {
    ReplacingFile file;
    if (!file.open(name, "wt")) return false;
    // An empty text passes this test too, since zero bytes written equals a size of zero.
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // close stands first in the chain so that it runs even after a short write. commit is reached
    // only when writing and closing both succeeded, so incomplete text is never committed under
    // the target name.
    return file.close() && written && file.commit();
}

}  // namespace wq
