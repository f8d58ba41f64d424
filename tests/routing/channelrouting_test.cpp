// Channel routing: responses of the sub-channel cascade to a pulse, pure translation,
// overwriting and gap filling when the delay changes, and conservation of water.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "routingfixture.h"

namespace {

using routingtest::RoutingFixture;

// Channel text with the storage constants, the width, the slope and the length given;
// the other values as in the fixture's line.
std::string channel(double kc, double kf, double length, double width = 3, double slope = 0.002) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "(kc = %g kf = %g width = %g flood = 40 depth = 1.5 manning = 25 flood = 12 "
                  "slope = %g length = %g area = 12.5)",
                  kc, kf, width, slope, length);
    return text;
}

// One element: subbasin 2 is the outlet and subbasin 1 flows in through one OL channel.
class ChannelRun : public RoutingFixture {
  protected:
    ChannelRun() { useSubbasins({1, 2}, 1000); }

    // table: "qmin qmax intervals nsubint"
    void build(const std::string& ol, const std::string& table) {
        writeRouting(section("TG 2 (area = 2, factor = 1)\nOL 1 " + ol + "\nend\n", table));
        int status = -1;
        module = RoutingFixture::build(status);
        ASSERT_EQ(status, 0) << log();
        runoff.assign(3, 0.0);
        rows[0] = runoff.data();
        module->setQg(rows);
        module->checkConnectionsAndInitDischarges();
        element = module->elements[1].get();
    }
    // One step with runoff q of subbasin 1; the channel's outflow per sub-interval.
    std::vector<double> step(double q) {
        runoff[1] = q;
        module->runTimeStep(hour, 27, 2, 2024);
        hour = hour % 23 + 1;
        const int n = element->nsubint;
        return std::vector<double>(element->channelFlow.begin() + 1,
                                   element->channelFlow.begin() + 1 + n);
    }

    std::unique_ptr<abflussmodellklasse> module;
    routingclass* element = nullptr;
    std::vector<double> runoff;
    double* rows[1] = {nullptr};
    long hour = 1;
};

double binomial(int n, int k) {
    return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0));
}

TEST_F(ChannelRun, CascadeOfLinearStoragesAnswersAPulse) {
    // A small pulse keeps every flow in the lowest table row, where the delay is 0 for
    // these lengths, so each sub-channel is a discrete linear storage with K = exp(-1/k).
    struct Case {
        const char* what;
        double k, length;
        int subChannels;
        int steps;
    };
    const Case cases[] = {{"one sub-channel", 5, 100, 1, 60},
                          {"three sub-channels", 5, 1100, 3, 80},
                          {"four sub-channels", 3, 1650, 4, 80}};
    const double pulse = 1e-4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(channel(c.k, c.k, c.length), "1 2000 20 1");
        ASSERT_EQ(element->subChannels(1), c.subChannels);
        ASSERT_EQ(element->tables[1].delta[1], 0);
        const double K = std::exp(-1 / c.k);
        const int n = c.subChannels;
        for (int t = 0; t < c.steps; ++t) {
            const double got = step(t == 0 ? pulse : 0)[0] / pulse;
            const double want = binomial(t + n - 1, n - 1) * std::pow(1 - K, n) * std::pow(K, t);
            ASSERT_NEAR(got, want, 1e-12) << "step " << t;
        }
    }
}

TEST_F(ChannelRun, SlowCascadeFollowsTheGammaDensity) {
    // k = 100 h: the discrete cascade approaches t^(n-1) e^(-t/k) / (k^n (n-1)!).
    const double k = 100, pulse = 1e-4;
    build(channel(k, k, 1100), "1 2000 20 1");
    ASSERT_EQ(element->subChannels(1), 3);
    const int n = 3;
    const double peak = (n - 1) * k;
    for (int t = 0; t < 1500; ++t) {
        const double got = step(t == 0 ? pulse : 0)[0] / pulse;
        if (t < peak / 2) continue;
        const double want = std::pow(t, n - 1) * std::exp(-t / k) / (std::pow(k, n) * 2);
        ASSERT_NEAR(got / want, 1, 0.02) << "step " << t;
    }
}

TEST_F(ChannelRun, NegligibleStorageIsAPureTranslation) {
    // A table of one discharge: every flow takes row 1, so the delay never changes;
    // kc = kf = 0.01 h leaves recession factors of exp(-100).
    for (int nsubint : {1, 4}) {
        SCOPED_TRACE(nsubint);
        build(channel(0.01, 0.01, 4000), "5 5 20 " + std::to_string(nsubint));
        const int delay = element->subChannels(1) * element->tables[1].delta[1];
        ASSERT_GT(delay, 0);
        std::vector<double> input, output;
        for (int t = 0; t < 12; ++t) {
            const double q = t < 6 ? 0.5 + 0.1 * t : 0;
            for (double o : step(q)) output.push_back(o);
            for (int j = 0; j < nsubint; ++j) input.push_back(q);
        }
        for (size_t g = 0; g < output.size(); ++g) {
            const double want = g >= static_cast<size_t>(delay) ? input[g - delay] : 0;
            if (want != 0)
                EXPECT_EQ(output[g], want) << "sub-interval " << g;
            else
                EXPECT_LT(std::fabs(output[g]), 1e-40) << "sub-interval " << g;
        }
    }
}

TEST_F(ChannelRun, RiseOverwritesAndFallFillsTheGap) {
    // Four sub-intervals; the lowest row delays by 3 sub-intervals, the highest by 1.
    build(channel(0.01, 0.01, 400), "1 10 20 4");
    ASSERT_EQ(element->subChannels(1), 1);
    ASSERT_EQ(element->tables[1].delta[1], 3);
    ASSERT_EQ(element->tables[1].delta[21], 1);
    const double low = 1e-6, high = 1;
    const std::vector<double> inputs = {low, low, low, low, high, high, high, low, low, low};
    // After the rise the input of sub-interval 1 leaves at sub-interval 2 and the low
    // water still in transit is overwritten; after the fall the two sub-intervals of the
    // longer delay take the smaller of the last stored value and the new input.
    const std::vector<std::vector<double>> expected = {
        {low, low, low, low},     {low, low, low, low},    {low, low, low, low},
        {low, low, low, low},     {low, high, high, high}, {high, high, high, high},
        {high, high, high, high}, {high, low, low, low},   {low, low, low, low},
        {low, low, low, low}};
    step(low);  // the channel starts full of low water
    for (size_t t = 0; t < inputs.size(); ++t) {
        const std::vector<double> got = step(inputs[t]);
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(got[j], expected[t][j], 1e-15 * expected[t][j]) << t << " " << j;
    }
}

TEST_F(ChannelRun, WaterInTransitClosesTheBalance) {
    // kc = kf and one delay: storage = translation positions in transit + K/(1-K) times
    // the last outflows of every sub-channel.
    for (int nsubint : {1, 3}) {
        SCOPED_TRACE(nsubint);
        build(channel(4, 4, 6000), "5 5 20 " + std::to_string(nsubint));
        routingclass& e = *element;
        const double K = e.Kc[1];
        auto storage = [&] {
            const double* W = e.flows.row(0, 1);
            const int n = e.subChannels(1), L = e.translationLength(1);
            double water = 0;
            for (int k = 1; k <= n; ++k) {
                // Positions written but not yet read by sub-channel k.
                for (int p = (k - 1) * L + nsubint + 1; p <= e.lastPosition(1, k); ++p)
                    water += W[p];
                for (int j = 1; j <= nsubint; ++j) water += K / (1 - K) * e.Qaus(1, k, j);
            }
            return water;
        };
        const double before = storage();
        double in = 0, out = 0;
        for (int t = 0; t < 40; ++t) {
            const double q = t < 10 ? 1.0 + std::sin(t) : 0.2;
            for (double o : step(q)) out += o;
            in += q * nsubint;
        }
        EXPECT_NEAR(in, out + storage() - before, 1e-9 * in);
    }
}

}  // namespace
