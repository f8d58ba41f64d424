// Fixture of the meteorological module tests: the grid-table fixture of the module tests.
#pragma once

#include "support/gridtablefixture.h"

namespace meteotest {

using testsupport::kNodata;
using testsupport::TestGrid;
using MeteoFixture = testsupport::GridTableFixture;

}  // namespace meteotest
