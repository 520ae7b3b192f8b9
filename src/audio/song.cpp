/*
 * Ties a music file's bytes to an audio stream and answers in seconds, beats and rows. The
 * position is not stored here: each query reads it from the stream in frames and converts it.
 * Playback, seeking and position queries take the stream through healthy(), which ends in refuse()
 * once the background decode is known to have failed. Only getLength() goes through decoded(),
 * which first waits for the whole decode.
 */
#include "audio/song.h"

#include "base/log.h"
#include "capture/capture.h"

Song::Song(const std::string& path, double bpm, int rows_per_beat) : file(path), bpm(bpm), rows_per_beat(rows_per_beat)
{
    logInfo("Loading song %s", file.getFullPath().c_str());
    std::string_view bytes = file.bytes();
    // The header is checked now; the sound decodes while the demo loads.
    stream = audio::createStreamInBackground(bytes.data(), static_cast<uint64_t>(bytes.size()));
    if (stream == 0)
        refuse();
    capture::noteMusic(file.getFullPath(), bytes);
}

void Song::refuse()
{
    logInfo("Song %s does not play: %s", file.getFullPath().c_str(), audio::lastStreamError());
    logFatal("Couldn't create stream");
}

audio::StreamHandle Song::healthy()
{
    // Once decoded() has waited for the decode, its flag spares this check on later calls.
    if (!decodeChecked && !audio::streamDecodeHealthy(stream))
        refuse();
    return stream;
}

audio::StreamHandle Song::decoded()
{
    if (!decodeChecked) {
        decodeChecked = true;
        if (!audio::waitForStream(stream))
            refuse();
    }
    return stream;
}

Song::~Song()
{
    if (stream != 0 && !audio::freeStream(stream))
        logFatal("Couldn't free stream");
}

void Song::play()
{
    // Unlike a stream that fails to decode, a failed start is only a warning, though logWarning
    // may wait for a key.
    if (!audio::play(healthy()))
        logWarning("Couldn't play channel in stream %d", static_cast<int>(stream));
}

void Song::pause()
{
    audio::pause(healthy());
}

void Song::stop()
{
    audio::stop(healthy());
}

void Song::toggle()
{
}

double Song::seek(double seconds)
{
    audio::setFramePosition(healthy(), audio::secondsToFrames(seconds));
    return getTime();
}

double Song::getTime()
{
    return audio::framesToSeconds(audio::framePosition(healthy()));
}

double Song::getLength()
{
    return audio::framesToSeconds(audio::frameLength(decoded()));
}

double Song::getLengthSoFar()
{
    return audio::framesToSeconds(audio::frameLengthSoFar(healthy()));
}

bool Song::atEnd(double seconds, double margin)
{
    // What is decoded so far bounds the length from below: no wait while the
    // music is well inside it.
    return seconds >= getLengthSoFar() - margin && seconds >= getLength() - margin;
}

double Song::getBPM()
{
    return bpm;
}

double Song::getBeat()
{
    return (bpm / 60.0) * getTime();
}

double Song::getRow()
{
    return ((bpm / 60.0) * getTime()) * rows_per_beat;
}

void Song::setRow(double row)
{
    // Inverse of getRow(): at 120 bpm and 8 rows per beat there are 16 rows a second, so row 48
    // seeks to 3 seconds.
    seek(row / ((bpm / 60.0) * rows_per_beat));
}
