// exprparser::parse on the infiltration formulas of the silting-up method 1 written as
// expressions (kinetic energy W, final capacity X, decay coefficient Z, capacity V), with
// the variables A..R of a cell set; one parse call is one evaluation. With
// "--dump=<folder>" it instead writes the texts, the variables and the parser's answers
// for bench/exprparser_reference.py, which times python's eval of the same texts
// (bench/run_exprparser_bench.sh runs both).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "benchmodel.h"
#include "overland/exprparser.h"
#include "overland/variablelist.h"

namespace {

// The formulas in the parser's language; a comparison gives 1 or 0, and adding it keeps
// the logarithm and the power finite where the factor in front is 0.
const char* const kTexts[] = {
    "W=(P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05)))+(P>=76.2)*28.33",
    "X=B*K^C*(100*L)^D",
    "Z=(O>0)*E*(100*L)^F*K^G*(O+(O<=0))^H",
    "V=((A-X)*EXP(-Z*Q)+X)*R/60",
};

// A cell of a loamy sand 40 days after tillage, in rain of 4.2 mm/h; A..H the method's
// default parameters, I and J unused parameters.
const std::vector<std::pair<const char*, double>> kVariables = {
    {"A", 65},   {"B", 12.2},  {"C", 0.52}, {"D", -0.64}, {"E", 0.013},  {"F", -1.03},
    {"G", 0.7},  {"H", -0.19}, {"I", 0},    {"J", 0},     {"K", 0.0912}, {"L", 0.62},
    {"M", 0.11}, {"N", 0.27},  {"O", 40},   {"P", 4.2},   {"Q", 37.5},   {"R", 60},
};

void setCell(variablelist& variables) {
    variables.clear();
    for (const auto& [name, value] : kVariables) variables.add(name, value);
}

void BM_ExprParserParse(benchmark::State& state) {
    variablelist variables;
    exprparser parser(&variables);
    setCell(variables);
    for (auto _ : state)
        for (const char* text : kTexts) benchmark::DoNotOptimize(parser.parse(text));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(std::size(kTexts)));
}
BENCHMARK(BM_ExprParserParse);

// A computed cell as silting-up method 3 does it: the variable list emptied and set, then
// every text parsed.
void BM_ExprParserCell(benchmark::State& state) {
    variablelist variables;
    exprparser parser(&variables);
    for (auto _ : state) {
        setCell(variables);
        for (const char* text : kTexts) benchmark::DoNotOptimize(parser.parse(text));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(std::size(kTexts)));
}
BENCHMARK(BM_ExprParserCell);

void dump(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream texts(folder / "texts.txt");
    std::ofstream answers(folder / "answers.txt");
    std::ofstream variablesFile(folder / "variables.txt");
    if (!texts || !answers || !variablesFile)
        throw std::runtime_error("cannot write to " + folder.string());
    variablelist variables;
    exprparser parser(&variables);
    setCell(variables);
    for (const auto& [name, value] : kVariables) variablesFile << name << ' ' << value << '\n';
    for (const char* text : kTexts) {
        texts << text << '\n';
        answers << parser.parse(text) << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) { return benchmodel::runOrDump(argc, argv, dump); }
