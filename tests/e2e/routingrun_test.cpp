// The routing in a run of the example basin: with channels that only translate, the
// outlet's routed discharge is the area-weighted runoff of the subbasins, each shifted by
// its channel's delay.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::replaced;
using testsupport::writeFile;

// Data lines of a statistics file: the four date fields, then the values.
std::vector<std::vector<double>> dataLines(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(in, line);
    std::vector<std::vector<double>> lines;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] < '0' || line[0] > '9') break;  // the fit blocks follow
        std::istringstream words(line);
        std::vector<double> values;
        double v;
        while (words >> v) values.push_back(v);
        lines.push_back(values);
    }
    return lines;
}

// Delay of a channel in steps (one sub-interval per step): sub-channels times the delay
// of the table's first row, as its table file lists them.
int channelDelay(const std::string& tableFile) {
    std::istringstream in(readFile(tableFile));
    std::string line;
    int subChannels = 0, delta = -1;
    while (std::getline(in, line)) {
        if (line.rfind("number of sub-channels", 0) == 0)
            subChannels = std::stoi(line.substr(line.find(':') + 1));
        std::istringstream fields(line);
        int row = 0;
        if (delta < 0 && fields >> row && row == 1) {
            double v;
            for (int i = 0; i < 9; ++i) fields >> v;
            fields >> delta;
        }
    }
    return subChannels * delta;
}

TEST(RoutingRun, TranslatingChannelsShiftTheSubbasinRunoff) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    std::string text = readFile(dir.file("basin.ctl"));
    // No inflow; a table of one discharge (every flow in its first row, one delay) with
    // one sub-interval per step; storage constants of 0.01 h (recession exp(-100)).
    const size_t zl = text.find("ZL 1 (mode = extern");
    ASSERT_NE(zl, std::string::npos);
    text.erase(zl, text.find('\n', zl) + 1 - zl);
    // Nor the reservoir (the lake of subbasin 1) or the abstraction at the outlet.
    for (const char* item : {"TG 1 (area", "SP 1 (file", "AL 1 (modus"}) {
        const size_t at = text.find(item);
        ASSERT_NE(at, std::string::npos) << item;
        text.erase(at, text.find('\n', at) + 1 - at);
    }
    text = replaced(text, "[lake_model]\n1", "[lake_model]\n0");
    text = replaced(text, "1 2000 20 4    min. and max.", "5 5 20 1    min. and max.");
    for (int i = 0; i < 2; ++i)
        text = replaced(text, "(kc = 2 h, kf = 4 h,", "(kc = 0.01 h, kf = 0.01 h,");
    // A longer second channel: the two delays differ.
    text = replaced(text, "length = 2200 m", "length = 6600 m");
    writeFile(dir.file("translate.ctl"), text);
    const auto r =
        testsupport::runKorvo({"translate.ctl"}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;

    const auto routed = dataLines(dir.file("output/Qstat.stat"));
    // The overland flow hands its total runoff to the routing.
    const auto runoff = dataLines(dir.file("output/qgsr.stat"));
    ASSERT_EQ(routed.size(), 72u);
    ASSERT_EQ(runoff.size(), 72u);
    // The shares of the basin area from the third header line of Qstat.stat.
    std::istringstream header(readFile(dir.file("output/Qstat.stat")));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(header, line);
    std::istringstream shareText(line.substr(line.find_first_of("0123456789")));
    double share[4] = {0, 0, 0, 0};
    shareText >> share[1] >> share[2] >> share[3];
    ASSERT_NEAR(share[3], 1, 1e-12);
    share[3] = 1 - share[1] - share[2];  // the outlet's own share

    const int delay[3] = {0, channelDelay(dir.file("wq_table.001")),
                          channelDelay(dir.file("wq_table.002"))};
    ASSERT_GT(delay[1], 0);
    ASSERT_GT(delay[2], 0);
    ASSERT_NE(delay[1], delay[2]);
    const int from = std::max(delay[1], delay[2]);
    for (int t = from; t < 72; ++t) {
        // Values 4 .. 6 of a line are the subbasins 1 .. 3.
        const double want = share[3] * runoff[t][6] + share[1] * runoff[t - delay[1]][4] +
                            share[2] * runoff[t - delay[2]][5];
        // Printed with five decimals (runoff with six).
        EXPECT_NEAR(routed[t][6], want, 0.5e-5 + 1e-6) << "step " << t + 1;
    }
}

}  // namespace
