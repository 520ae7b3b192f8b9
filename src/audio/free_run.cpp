/*
 * Keeps the mix advancing without a device: a thread calls mixAudio under the output's lock and
 * throws the samples away. Real time since start decides both how many frames are due and where
 * the ear is.
 */
#include "audio/free_run.h"

#include "audio/clock.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace audio {

namespace {

// Mixed ahead of the ear, so that a late wake-up never holds the position back.
const double aheadSeconds = 0.02;

} // namespace

void FreeRun::start(AudioOutput& output, double heard, int frequency)
{
    startHeard_ = heard;
    startTime_ = monotonicSeconds();
    frequency_ = frequency;
    // Set before the thread starts, or run could find it false and leave at once.
    running_ = true;
    thread_ = std::thread([this, &output] { run(output); });
}

void FreeRun::stop()
{
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

double FreeRun::heardFrames() const
{
    double heard = startHeard_ + (monotonicSeconds() - startTime_) * frequency_;
    return std::min(heard, static_cast<double>(mixedFrames()));
}

void FreeRun::run(AudioOutput& output)
{
    std::vector<int16_t> discard;
    while (running_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        output.lock();
        double due = startHeard_ + (monotonicSeconds() - startTime_ + aheadSeconds) * frequency_;
        double behind = due - static_cast<double>(mixedFrames());
        // At 44100 Hz the lead is 882 frames. A remainder below one frame is not lost, since the
        // next pass computes the difference afresh.
        if (behind >= 1) {
            int frames = static_cast<int>(behind);
            discard.resize(static_cast<size_t>(frames) * deviceChannels);
            mixAudio(discard.data(), frames);
        }
        output.unlock();
    }
}

} // namespace audio
