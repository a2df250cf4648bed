// What parsing an outside document costs when it is made of many small containers: a peer or a file
// may hold hundreds of thousands of empty objects, and the whole parse must stay linear in its size.

#include <benchmark/benchmark.h>

#include <string>

#include "ZQJSONCoding.h"

namespace {

// `[{},{},…]` of about `bytes` bytes.
std::string manyEmptyObjects(std::size_t bytes) {
  std::string text = "[";
  while (text.size() + 4 < bytes) text += "{},";
  text += "{}]";
  return text;
}

// An object with many distinct member names, each checked against the others.
std::string manyMembers(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    text += i ? ",\"m" : "\"m";
    text += std::to_string(i);
    text += "\":";
    text += std::to_string(i);
  }
  text += '}';
  return text;
}

void BM_ParseEmptyObjects(benchmark::State& state) {
  const std::string text = manyEmptyObjects(static_cast<std::size_t>(state.range(0)) * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(ZQJSON::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseEmptyObjects)->Arg(48)->Arg(480)->Unit(benchmark::kMillisecond);

void BM_ParseManyMembers(benchmark::State& state) {
  const std::string text = manyMembers(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ZQJSON::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseManyMembers)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
