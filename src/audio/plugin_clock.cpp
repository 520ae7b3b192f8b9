#include "audio/plugin_clock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace audio {

namespace {

// Long enough to hold a good rate, short enough to follow a rate that moves.
constexpr double lineSeconds = 4.0;
constexpr size_t mostPoints = 512;
// Below this span the rate is taken as nominal: a few sightings' jitter
// would swing it more than a sink's true rate differs from nominal.
constexpr double leastRateSpan = 1.0;
// A sink's rate against the monotonic clock is within this of nominal; a
// fitted rate outside it comes from a pointer that did not move steadily.
constexpr double rateTolerance = 0.01;
// How far back the sightings place a line at the nominal rate.
constexpr double levelSeconds = 0.25;

// The delay has settled once its account of the latency has kept level, to
// 0.15 ms, for this long. (A smoother still learning moves it by about a
// millisecond a second; single readings jitter by more than the level
// allowed, which averages out.)
constexpr double settleSeconds = 4.0;
constexpr double settledLevelSeconds = 0.00015;
// ... and 80 % of its readings lie within half a millisecond.
constexpr double settledSpreadSeconds = 0.0005;

// A stream's first words: the delay's readings this soon after the first one.
constexpr double firstWordsSeconds = 0.25;
// How far back a line with its own rate is held to be right.
constexpr double lineSecondsBack = 3.5;

// The value `share` of the way up the sorted values.
double quantile(std::vector<double>& values, double share)
{
    auto at = values.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(values.size() - 1) * share + 0.5);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

double median(std::vector<double>& values)
{
    return quantile(values, 0.5);
}

// A sighting is never early, and late ones lie below the line: the line runs
// through the upper quarter of the residuals, which holds while fewer than
// three in four sightings are late.
constexpr double onTimeShare = 0.75;

} // namespace

void ReadLine::add(double time, double frames)
{
    points_.push_back({time, frames});
    while (points_.size() > mostPoints || points_.front().time < time - lineSeconds)
        points_.pop_front();
    fit();
}

void ReadLine::clear()
{
    points_.clear();
    rate_ = nominalRate_;
    rateFitted_ = false;
}

// Where the line through the sightings `from` to `to` at `rate` lies at the
// origin: the on-time share of their residuals, not a mean.
double ReadLine::level(size_t from, size_t to, double rate) const
{
    std::vector<double> residuals;
    for (size_t k = from; k < to; ++k)
        residuals.push_back(points_[k].frames - rate * (points_[k].time - origin_));
    return quantile(residuals, onTimeShare);
}

double ReadLine::meanTime(size_t from, size_t to) const
{
    double sum = 0;
    for (size_t k = from; k < to; ++k)
        sum += points_[k].time;
    return sum / static_cast<double>(to - from);
}

// The rate from the levels of two halves, measured against the last rate:
// against one far from the true rate, the residuals slope within each half
// and the share taken from each falls off its middle.
void ReadLine::fit()
{
    origin_ = points_.back().time;
    size_t n = points_.size(), half = n / 2;
    rateFitted_ = false;
    if (n >= 4 && origin_ - points_.front().time >= leastRateSpan) {
        double rate = rate_ + (level(half, n, rate_) - level(0, half, rate_)) / (meanTime(half, n) - meanTime(0, half));
        rateFitted_ = std::fabs(rate / nominalRate_ - 1) <= rateTolerance;
        rate_ = rateFitted_ ? rate : nominalRate_;
    }
    // At the nominal rate a sink's true one departs from, only the newest
    // sightings place the line where the ear is read.
    size_t from = 0;
    if (!rateFitted_)
        while (from + 1 < n && points_[from].time < origin_ - levelSeconds)
            ++from;
    intercept_ = level(from, n, rate_);
}

void PluginClock::delaySeen(double time, double heard)
{
    if (!line_.valid())
        return;
    double latency = line_.at(time) - heard;
    if (!settledOnce_)
        guessFromFirstWords(time, heard, latency);
    samples_.push_back({time, latency});
    while (samples_.size() > 1 && samples_[1].time <= time - settleSeconds)
        samples_.pop_front();
    if (samples_.front().time <= time - settleSeconds)
        learnIfSettled();
}

// A fresh stream's delay starts out nearly right and wanders as its smoother
// learns. Until some stream has settled, the latency is what its first words
// said: their median, held against the line as it was when each came (a young
// line is at the nominal rate) and, once the line has its own rate, against
// that line, which no longer leans on the first few sightings, any of which
// may have come late.
void PluginClock::guessFromFirstWords(double time, double heard, double latency)
{
    if (firstWords_.empty() || time - firstWords_.front().time <= firstWordsSeconds)
        firstWords_.push_back({time, heard, latency});
    bool lineHasRate = line_.rateFitted() && time - firstWords_.front().time <= lineSecondsBack;
    if (time - firstWords_.front().time > firstWordsSeconds && !lineHasRate)
        return;
    std::vector<double> latencies;
    for (const Word& word : firstWords_)
        latencies.push_back(lineHasRate ? line_.at(word.time) - word.heard : word.latency);
    latency_ = median(latencies);
}

// Settled: the means of the window's quarters agree, which neither a trend nor
// a hump passes, and most readings lie close together, which the saw-tooth of
// a smoother between its timing updates does not.
void PluginClock::learnIfSettled()
{
    double from = samples_.front().time, span = samples_.back().time - from;
    double sums[4] = {}, counts[4] = {};
    std::vector<double> values;
    for (const Sample& s : samples_) {
        int quarter = std::min(3, static_cast<int>((s.time - from) / span * 4));
        sums[quarter] += s.value;
        counts[quarter] += 1;
        values.push_back(s.value);
    }
    double means[4];
    for (int q = 0; q < 4; ++q) {
        if (counts[q] == 0)
            return;
        means[q] = sums[q] / counts[q];
    }
    auto [least, most] = std::minmax_element(means, means + 4);
    double spread = quantile(values, 0.9) - quantile(values, 0.1);
    double rate = line_.rate();
    if (*most - *least <= settledLevelSeconds * rate && spread <= settledSpreadSeconds * rate) {
        latency_ = median(values);
        settledOnce_ = true;
    }
}

void PluginClock::restart()
{
    line_.clear();
    samples_.clear();
    firstWords_.clear();
}

std::optional<double> PluginClock::heardAt(double time) const
{
    if (!line_.valid() || !latency_)
        return std::nullopt;
    return line_.at(time) - *latency_;
}

} // namespace audio
