// The audio layer: one output device, memory streams decoded whole, and the
// position of what is being heard.
//
// Streams are named by handles (unsigned 32-bit, 0 means none). A stream is
// decoded once (audio/decoder.h) into the device format: 44100 Hz, 16-bit
// signed, stereo. Positions and lengths count frames of that decoded audio.
//
// Everything here is called from one thread (the script's); the device mixes
// on its own thread, and both sides meet under the output's lock.
#pragma once

#include <cstdint>
#include <vector>

namespace audio {

using StreamHandle = uint32_t;

inline constexpr int deviceFrequency = 44100;
inline constexpr int deviceChannels = 2;
inline constexpr int bytesPerFrame = deviceChannels * 2;
// Returned by the frame queries for a handle that names no stream.
inline constexpr uint64_t invalidFrames = UINT64_MAX;
// The longest music a stream takes: an hour at the device rate is 635 MB
// decoded; a file that claims more, or decodes to more, is refused.
inline constexpr uint64_t maxStreamFrames = uint64_t{3600} * deviceFrequency;

// What plays the mixed audio. The SDL device plays it in real time; a capture
// mode can pull it frame by frame instead. Chosen before openDevice.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Starts pulling audio through mixAudio. False when no output can be opened.
    virtual bool open(int frequency) = 0;
    virtual void close() = 0;
    // Excludes mixAudio while held.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // How many frames mixed so far (mixedFrames) had been heard at this moment;
    // fractional between two pulls, never less than before. Called with the
    // lock held.
    virtual double heardFrames() = 0;
    // Drops what was mixed but not heard yet, so that a seek or a pause is
    // heard at once. The frames dropped count as heard. False when the output
    // cannot: what it holds then plays out. Called with the lock held.
    virtual bool dropQueued() { return false; }
    // What the log calls it.
    virtual const char* name() const { return "custom output"; }
};

// Real-time outputs. The PulseAudio and ALSA ones (Linux) and the WASAPI one
// (Windows) know the latency of the whole path; SDL's device is the fallback,
// with a latency model.
AudioOutput& pulseOutput();
AudioOutput& alsaOutput();
AudioOutput& wasapiOutput();
AudioOutput& sdlOutput();
// Null puts the automatic choice back: RUVON_AUDIO=pulse, alsa or sdl (on
// Windows wasapi or sdl) names one; otherwise SDL when SDL_AUDIODRIVER is
// set, else the first of PulseAudio, ALSA and SDL (WASAPI and SDL) that
// opens. Only while the device is closed.
void setAudioOutput(AudioOutput* output);
// The output in use while the device is open, else null.
AudioOutput* openOutput();
// Asks for real-time scheduling for the calling thread, an output's mixing
// thread, so that a busy machine does not keep it from refilling the queue;
// stays as it is where the system does not allow it.
void raiseMixingThreadPriority();

// Called by the output on its own thread with its lock held: mixes every
// playing stream into `out` (interleaved stereo, 16-bit) and advances them.
void mixAudio(int16_t* out, int frames);
// Frames mixed since the device was opened (with the lock held).
uint64_t mixedFrames();
// Seconds of mixed audio not heard yet: how far the ear is behind the mixer.
double bufferedSeconds();
// Seconds until every playing stream has been heard to its end; 0 when none plays.
double secondsLeftPlaying();
// The playing stream that ends last: the frame being heard and its length in
// frames. False when none plays.
bool longestPlaying(uint64_t& position, uint64_t& length);

// Opens the chosen output at `frequency` (only deviceFrequency is supported).
bool openDevice(int frequency);
// Frees every stream and closes the output. False when it was not open.
bool closeDevice();
bool deviceOpen();
// The interface level of this layer: 2.4 in the high 16 bits, a revision below.
uint32_t version();

// Decodes `length` bytes of an encoded music file (at most an hour of music).
// 0 when the device is not open or the data does not decode; lastStreamError
// then says why. The data is not kept.
StreamHandle createStream(const void* data, uint64_t length);
// The same, but only the file's header is checked now (0 and the reason
// when it is refused) and the sound is decoded on a thread of its own while
// it may already play: the mixer plays what is decoded so far (hundreds of
// times faster than it is heard). Calls that need the length (frameLength,
// streamPeaks, secondsLeftPlaying, longestPlaying, a move past what is
// decoded) wait for the decode to end; the others do not. Otherwise the
// stream behaves as one made by createStream; one whose decode failed stays
// silent, of length 0. The data must stay until the stream is freed or
// waitForStream returned.
StreamHandle createStreamInBackground(const void* data, uint64_t length);
// Waits for the stream's decode; false when it failed (or there is no such
// stream), with the reason in lastStreamError.
bool waitForStream(StreamHandle stream);
// Without waiting: false once the stream's decode has failed, with the reason
// in lastStreamError (true for a handle that names no stream: no decode of it
// failed).
bool streamDecodeHealthy(StreamHandle stream);
// Frames the stream is known to hold without waiting: its length once decoded,
// else what is decoded so far (the length is at least that). invalidFrames
// for a bad handle.
uint64_t frameLengthSoFar(StreamHandle stream);
// Waits for every stream's decode: for an output that pulls the mix itself and
// must never be handed silence for sound still being decoded.
void waitForDecodes();
const char* lastStreamError();
bool freeStream(StreamHandle stream);

// Starts or resumes from the current position (a stream at its end stays there).
bool play(StreamHandle stream);
// Keeps the position: the next play resumes from what was heard last.
// False when the stream is not playing.
bool pause(StreamHandle stream);
// Halts the stream at its current position.
bool stop(StreamHandle stream);

enum class StreamState { Stopped, Playing, Paused };
// A stream that has played to its end is Stopped. Stopped for a bad handle.
StreamState state(StreamHandle stream);

// The frame being heard now; invalidFrames for a bad handle.
uint64_t framePosition(StreamHandle stream);
// Moves to a frame, at most the length.
bool setFramePosition(StreamHandle stream, uint64_t frame);
// Frames of decoded audio; invalidFrames for a bad handle.
uint64_t frameLength(StreamHandle stream);

// The loudest sample of either channel in each run of framesPerPeak frames,
// as a fraction of full scale: the waveform a timeline is drawn over. Empty
// for a bad handle.
std::vector<float> streamPeaks(StreamHandle stream, uint64_t framesPerPeak);

// The whole frame at `seconds`; invalidFrames for negative, NaN or huge seconds.
uint64_t secondsToFrames(double seconds);
// -1.0 for invalidFrames.
double framesToSeconds(uint64_t frames);

} // namespace audio
