// The ear behind an ALSA plugin, from its read pointer and its wandering delay:
// a simulated sink reads in requests, the writer sees some moves late, and the
// delay wanders as a server library's smoother does after a stream starts.
#include "audio/plugin_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using audio::PluginClock;
using audio::ReadLine;

namespace {

constexpr double nominal = 44100.0;
constexpr double request = 2205.0; // what the server asks for at a time
constexpr double latency = 441.0;  // the sink's: ear behind the reads

// A sink reading at `rate` frames a second from `start`; the writer sees each
// move of the pointer a little late, and `lateShare` of them much later.
struct Sink {
    double rate = nominal;
    double start = 100.0;
    double lateShare = 0.0;
    double lateAtFirst = 0.0; // how late every sighting of the first 0.3 s is
    std::mt19937 random{7};

    double readAt(double time) const { return (time - start) * rate; }
    double heardAt(double time) const { return readAt(time) - latency; }

    // The moves of the first `seconds` of the stream, as seen.
    template <typename Seen>
    void moves(double seconds, Seen seen)
    {
        std::uniform_real_distribution<double> jitter(0.0, 0.0003), late(0.002, 0.030), draw(0.0, 1.0);
        for (double frames = 0; frames <= seconds * rate; frames += request) {
            double time = start + frames / rate + jitter(random);
            if (draw(random) < lateShare)
                time += late(random);
            if (frames < 0.3 * rate)
                time += lateAtFirst;
            seen(time, frames);
        }
    }
};

double ms(double frames)
{
    return frames / nominal * 1000.0;
}

} // namespace

TEST(ReadLine, FollowsTheSinksRateAndIgnoresLateSightings)
{
    struct Case {
        const char* name;
        double rate;
        double lateShare;
    } cases[] = {
        {"nominal, all on time", nominal, 0.0},
        {"0.17 % fast, all on time", nominal * 1.0017, 0.0},
        {"nominal, a fifth late", nominal, 0.2},
        {"0.17 % fast, a quarter late", nominal * 1.0017, 0.25},
        {"0.01 % slow, a fifth late", nominal * 0.9999, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        sink.rate = c.rate;
        sink.lateShare = c.lateShare;
        ReadLine line(nominal);
        double worst = 0;
        sink.moves(20, [&](double time, double frames) {
            line.add(time, frames);
            // Between two moves the line is what the ear is read from.
            for (double ahead : {0.0, 0.025, 0.05})
                worst = std::max(worst, std::fabs(line.at(time + ahead) - sink.readAt(time + ahead)));
        });
        // Sightings come up to 0.3 ms late even when on time.
        EXPECT_LT(ms(worst), 0.45) << "the line strays from the reads";
        EXPECT_NEAR(line.rate(), c.rate, c.rate * 0.0001);
    }
}

TEST(ReadLine, ClearedLineIsInvalidAndStartsOverAtNominalRate)
{
    ReadLine line(nominal);
    EXPECT_FALSE(line.valid());
    Sink fast;
    fast.rate = nominal * 1.005;
    fast.moves(5, [&](double time, double frames) { line.add(time, frames); });
    EXPECT_GT(line.rate(), nominal * 1.004);
    line.clear();
    EXPECT_FALSE(line.valid());
    line.add(200.0, 1000.0);
    EXPECT_TRUE(line.valid());
    EXPECT_DOUBLE_EQ(line.rate(), nominal);
    EXPECT_DOUBLE_EQ(line.at(201.0), 1000.0 + nominal);
}

namespace {

// Runs one stream: the sink's moves and, every 50 ms, the delay's account of
// the ear, true but for `wander(seconds into the stream)` frames. Returns the
// worst error of the clock's ear, in ms, from `judgeFrom` seconds on.
double playStream(PluginClock& clock, Sink& sink, double seconds, const std::function<double(double)>& wander,
                  double judgeFrom = 0)
{
    double worst = 0, next = sink.start;
    sink.moves(seconds, [&](double time, double frames) {
        clock.pointerMoved(time, frames);
        for (; next <= time; next += 0.05) {
            clock.delaySeen(next, sink.heardAt(next) + wander(next - sink.start));
            std::optional<double> heard = clock.heardAt(next);
            if (heard && next - sink.start >= judgeFrom)
                worst = std::max(worst, std::fabs(*heard - sink.heardAt(next)));
        }
    });
    return ms(worst);
}

// What the plugin's delay does after a start on a sink 0.17 % fast: right at
// first, about 4 ms off by 4 s, back by 12 s, with a saw-tooth at each timing
// update (every 1.5 s) on the way.
double smootherWander(double t)
{
    double hump = t < 4 ? t / 4 : std::max(0.0, 1 - (t - 4) / 8);
    double tooth = std::fmod(t, 1.5) / 1.5 - 0.5;
    return hump * (180 + 40 * tooth);
}

} // namespace

TEST(PluginClock, TheDelaysWanderAfterAStartDoesNotReachTheEar)
{
    Sink sink;
    sink.rate = nominal * 1.0017;
    sink.lateShare = 0.1;
    PluginClock clock(nominal);
    double worst = playStream(clock, sink, 30, smootherWander);
    EXPECT_LT(worst, 0.7) << "the delay itself was up to " << ms(180 + 20) << " ms off";
    ASSERT_TRUE(clock.latencyFrames());
    EXPECT_NEAR(*clock.latencyFrames(), latency, 10) << "learnt once the delay settled";
}

TEST(PluginClock, AHumpOrASawToothIsNotTakenForASettledDelay)
{
    struct Case {
        const char* name;
        std::function<double(double)> wander;
    } cases[] = {
        // Level across two halves of a window, but not across its quarters.
        {"a hump", [](double t) { return 200 * std::max(0.0, 1 - std::fabs(t - 6) / 3); }},
        // Spread narrowly, but never level.
        {"a slow drift", [](double t) { return 6 * t; }},
        // Off the true latency, a tooth to each quarter of the window: level,
        // but spread wide.
        {"a saw-tooth", [](double t) { return std::min(1.0, t / 2) * (100 + 60 * (std::fmod(t, 1.0) - 0.5)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        PluginClock clock(nominal);
        EXPECT_LT(playStream(clock, sink, 12, c.wander), 0.35);
    }
}

TEST(PluginClock, TheLearntLatencyCarriesOverToTheNextStream)
{
    Sink first;
    PluginClock clock(nominal);
    playStream(clock, first, 25, smootherWander);

    // A seek: the plugin starts a new stream, whose delay starts 1 ms off.
    clock.restart();
    EXPECT_FALSE(clock.heardAt(200.0)) << "nothing is known of the new stream yet";
    Sink second;
    second.start = 200.0;
    second.lateShare = 0.1;
    double worst = playStream(clock, second, 15, [](double t) { return 44 + smootherWander(t); });
    EXPECT_LT(worst, 0.6);
}

TEST(PluginClock, BeforeAnyStreamSettledTheFirstWordsStand)
{
    // The delay starts 0.5 ms off and wanders for good: the ear keeps to the
    // first words, not the wander.
    Sink sink;
    PluginClock clock(nominal);
    EXPECT_FALSE(clock.heardAt(sink.start));
    double worst = playStream(clock, sink, 20, [](double t) { return 22 + 400 * std::sin(t / 3); });
    EXPECT_LT(worst, 0.9);
    EXPECT_GT(worst, 0.3) << "the first words were 0.5 ms off, and nothing better was known";
}

TEST(PluginClock, FirstWordsAreHeldAgainstTheLineOnceItHasItsOwnRate)
{
    // A writer starved at the start sees the first moves 4 ms late; the delay
    // is right. Once the line has sightings enough, the first words no longer
    // lean on those few.
    Sink sink;
    sink.rate = nominal * 1.0017;
    sink.lateAtFirst = 0.004;
    PluginClock clock(nominal);
    EXPECT_LT(playStream(
                  clock, sink, 3.9, [](double) { return 0.0; }, 1.5),
              0.3);
}
