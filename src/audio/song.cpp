#include "audio/song.h"

#include "base/log.h"
#include "capture/capture.h"

Song::Song(const std::string& path, double bpm, int rows_per_beat) : file(path), bpm(bpm), rows_per_beat(rows_per_beat)
{
    logInfo("Loading song %s", file.getFullPath().c_str());
    std::string_view bytes = file.bytes();
    stream = audio::createStream(bytes.data(), static_cast<uint64_t>(bytes.size()));
    if (stream == 0) {
        logInfo("Song %s does not play: %s", file.getFullPath().c_str(), audio::lastStreamError());
        logFatal("Couldn't create stream");
    }
    capture::noteMusic(file.getFullPath(), bytes);
}

Song::~Song()
{
    if (stream != 0 && !audio::freeStream(stream))
        logFatal("Couldn't free stream");
}

void Song::play()
{
    if (!audio::play(stream))
        logWarning("Couldn't play channel in stream %d", static_cast<int>(stream));
}

void Song::pause()
{
    audio::pause(stream);
}

void Song::stop()
{
    audio::stop(stream);
}

void Song::toggle()
{
}

double Song::seek(double seconds)
{
    audio::setPosition(stream, audio::secondsToBytes(stream, seconds));
    return getTime();
}

double Song::getTime()
{
    return audio::bytesToSeconds(stream, audio::getPosition(stream));
}

double Song::getLength()
{
    return audio::bytesToSeconds(stream, audio::getLength(stream));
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
    seek(row / ((bpm / 60.0) * rows_per_beat));
}
