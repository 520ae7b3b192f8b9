// Edits of a large timeline's text (50 tracks of 1,000 keys, as a real
// production may have): what one change of the editor costs before the file
// is written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sync/timeline.h"
#include "sync/timeline_text.h"

namespace {

std::string largeTimeline()
{
    std::string text = "bpm 120\nrows_per_beat 8\n";
    char line[64];
    for (int track = 0; track < 50; ++track) {
        text += "\n# track " + std::to_string(track) + "\ntrack t" + std::to_string(track) + "\n";
        for (int key = 0; key < 1000; ++key) {
            std::snprintf(line, sizeof line, "  %-8d %-8.3f %s\n", key * 3, (key * 7 % 100) * 0.1,
                          interpolationName(key % 4));
            text += line;
        }
    }
    return text;
}

void parseLargeTimeline(benchmark::State& state)
{
    std::string text = largeTimeline();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseTimeline(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(parseLargeTimeline)->Unit(benchmark::kMillisecond);

// One key dragged, as each step of a drag sends it.
void moveOneKey(benchmark::State& state)
{
    std::string text = largeTimeline();
    int step = 0;
    for (auto _ : state) {
        TimelineKey to{1500 + (step++ % 2), 2.5f, 2};
        benchmark::DoNotOptimize(editTimelineText(text, {{KeyEdit::Set, "t25", 1500, to}}));
    }
}
BENCHMARK(moveOneKey)->Unit(benchmark::kMillisecond);

// The same with the text's compiled form at hand, as the editor's server has it.
void moveOneKeyCompiled(benchmark::State& state)
{
    std::string text = largeTimeline();
    Timeline compiled = parseTimeline(text);
    int step = 0;
    for (auto _ : state) {
        TimelineKey to{1500 + (step++ % 2), 2.5f, 2};
        benchmark::DoNotOptimize(editTimelineText(text, compiled, {{KeyEdit::Set, "t25", 1500, to}}));
    }
}
BENCHMARK(moveOneKeyCompiled)->Unit(benchmark::kMillisecond);

// A hundred keys of ten tracks moved together.
void moveHundredKeys(benchmark::State& state)
{
    std::string text = largeTimeline();
    std::vector<KeyEdit> edits;
    for (int track = 0; track < 10; ++track)
        for (int key = 100; key < 110; ++key)
            edits.push_back({KeyEdit::Set, "t" + std::to_string(track), key * 3, {key * 3 + 1, 1.0f, 1}});
    for (auto _ : state)
        benchmark::DoNotOptimize(editTimelineText(text, edits));
}
BENCHMARK(moveHundredKeys)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
