// Connection strings of many attributes: parsing one (each key looked up
// among those before it) and building the completed string back. Both must
// cost time linear in the attributes; the complexity fit says so.
#include <benchmark/benchmark.h>

#include <string>

#include "alloccount.h"
#include "odbc/options/kavalueparser.h"

namespace {

const uint8_t kKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};

std::u16string manyAttributes(int64_t n)
{
    std::u16string text = u"DRIVER={VYspark28};HOST=h;PORT=1";
    for (int64_t i = 0; i < n; ++i) {
        const std::string item = ";Unknown" + std::to_string(i) + "=value";
        text.append(item.begin(), item.end());
    }
    return text;
}

void ParseManyAttributes(benchmark::State& state)
{
    const std::u16string text = manyAttributes(state.range(0));
    kabench::Meter meter(state);
    for (auto _ : state) {
        KaValueParserW parser(reinterpret_cast<const uint16_t*>(text.data()), text.size(), ';', nullptr, 0);
        benchmark::DoNotOptimize(parser.parse(kKey, nullptr));
    }
    meter.report(double(state.range(0)));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseManyAttributes)->RangeMultiplier(4)->Range(256, 16384)->Complexity(benchmark::oN);

void BuildManyAttributes(benchmark::State& state)
{
    const std::u16string text = manyAttributes(state.range(0));
    KaValueParserW parser(reinterpret_cast<const uint16_t*>(text.data()), text.size(), ';', nullptr, 0);
    if (parser.parse(kKey, nullptr).failed()) {
        state.SkipWithError("the string did not parse");
        return;
    }
    kabench::Meter meter(state);
    for (auto _ : state) {
        KaStringWEx out;
        benchmark::DoNotOptimize(parser.buildDecrypted(out, kKey, ';'));
    }
    meter.report(double(state.range(0)));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BuildManyAttributes)->RangeMultiplier(4)->Range(256, 16384)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
