// The example's second control file: the temperature pre-SpinUp over the run's time range,
// then one SpinUp pass of the whole model on one response unit per cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/testsupport.h"

namespace {

TEST(PreSpinUpRun, ExampleRunsThePreSpinUpBeforeTheModel) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    std::filesystem::create_directory(dir.path() / "output_prespinup");
    const auto r =
        testsupport::runKorvo({"prespinup.ctl"}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_NE(r.output.find("pre-SpinUp reached end of defined time range"), std::string::npos)
        << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "output_prespinup" / "Qstat.stat"));
}

}  // namespace
