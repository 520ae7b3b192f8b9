/*
 * Encodes two float channels to an Ogg Vorbis file that appears under its final name only once it
 * is complete. Samples go block by block into libvorbis, whose finished packets are queued in a
 * libogg stream, and the pages that stream fills are written straight to a temporary file. One
 * object holds the library state for a whole encode and releases it on errors too. Failures travel
 * as exceptions up to the outermost function, which deletes the temporary file and rethrows.
 */
#include "ogg_vorbis.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The encoder's state, torn down in the reverse order of its set-up.
struct Encoder {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    // Each flag is raised only after its set-up call, so when encode throws half-way the
    // destructor skips state that was never initialised.
    bool dspReady = false, blockReady = false, streamReady = false;

    Encoder() { vorbis_info_init(&info), vorbis_comment_init(&comment); }
    ~Encoder()
    {
        // The block refers to the dsp state and the dsp state to the info, so the users go before
        // what they use.
        if (streamReady)
            ogg_stream_clear(&stream);
        if (blockReady)
            vorbis_block_clear(&block);
        if (dspReady)
            vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
};

void writePage(FILE* file, const ogg_page& page)
{
    if (std::fwrite(page.header, 1, size_t(page.header_len), file) != size_t(page.header_len)
        || std::fwrite(page.body, 1, size_t(page.body_len), file) != size_t(page.body_len))
        throw std::runtime_error("cannot write the file");
}

// Every whole page the stream holds; with flush, the last partial one too.
void writePages(FILE* file, ogg_stream_state& stream, bool flush)
{
    ogg_page page;
    // Pageout yields a page only once enough data has gathered, which keeps page overhead low;
    // flush forces out the remainder. Both return 0 when there is nothing to give, which ends the
    // loop.
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page))
        writePage(file, page);
}

// Hands the encoder what it has analysed so far, and its packets to the stream.
void drain(FILE* file, Encoder& encoder)
{
    ogg_packet packet;
    // One write of samples may complete several blocks or none, so this runs until the encoder
    // asks for more input.
    while (vorbis_analysis_blockout(&encoder.dsp, &encoder.block) == 1) {
        // No packet is taken here, because the block goes through the bitrate engine, which hands
        // out the packets below.
        vorbis_analysis(&encoder.block, nullptr);
        vorbis_bitrate_addblock(&encoder.block);
        while (vorbis_bitrate_flushpacket(&encoder.dsp, &packet)) {
            ogg_stream_packetin(&encoder.stream, &packet);
            writePages(file, encoder.stream, false);
        }
    }
}

void encode(FILE* file, const float* left, const float* right, size_t frames, const VorbisSettings& settings)
{
    Encoder encoder;
    if (vorbis_encode_init_vbr(&encoder.info, 2, settings.sampleRate, settings.quality) != 0)
        throw std::runtime_error("the Vorbis encoder refuses these settings");
    // An empty title adds no tag; the pointer itself must not be null.
    if (settings.title[0])
        vorbis_comment_add_tag(&encoder.comment, "TITLE", settings.title);
    if (vorbis_analysis_init(&encoder.dsp, &encoder.info) != 0)
        throw std::runtime_error("the Vorbis encoder does not start");
    encoder.dspReady = true;
    vorbis_block_init(&encoder.dsp, &encoder.block);
    encoder.blockReady = true;
    if (ogg_stream_init(&encoder.stream, static_cast<int>(settings.serial)) != 0)
        throw std::runtime_error("no Ogg stream");
    encoder.streamReady = true;

    // The three header packets, alone on their pages as the format asks.
    ogg_packet identification, comments, codebooks;
    vorbis_analysis_headerout(&encoder.dsp, &encoder.comment, &identification, &comments, &codebooks);
    ogg_stream_packetin(&encoder.stream, &identification);
    ogg_stream_packetin(&encoder.stream, &comments);
    ogg_stream_packetin(&encoder.stream, &codebooks);
    // Flushing here makes the audio start on a fresh page, so it must come before the first audio
    // packet is queued.
    writePages(file, encoder.stream, true);

    // The encoder takes its input in modest blocks.
    const size_t block = 4096;
    for (size_t at = 0; at < frames; at += block) {
        // The last block is cut to what is left: 10000 frames go in as 4096, 4096 and 1808.
        size_t count = std::min(block, frames - at);
        float** buffer = vorbis_analysis_buffer(&encoder.dsp, static_cast<int>(count));
        std::copy(left + at, left + at + count, buffer[0]);
        std::copy(right + at, right + at + count, buffer[1]);
        vorbis_analysis_wrote(&encoder.dsp, static_cast<int>(count));
        drain(file, encoder);
    }
    // A count of zero lets the encoder finish its last blocks and mark the final packet, so one
    // more drain and a flush must follow.
    vorbis_analysis_wrote(&encoder.dsp, 0); // the end of the stream
    drain(file, encoder);
    writePages(file, encoder.stream, true);
}

} // namespace

void writeOggVorbis(const std::string& path, const float* left, const float* right, size_t frames,
                    const VorbisSettings& settings)
{
    std::string part = path + ".part";
    try {
        // The pointer lives inside the try block, so on an exception the file is closed before the
        // handler removes it.
        std::unique_ptr<FILE, CloseFile> file(std::fopen(part.c_str(), "wb"));
        if (!file)
            throw std::runtime_error("cannot write " + part);
        encode(file.get(), left, right, frames, settings);
        // Buffered data may reach the disk only at closing, so the result is checked before the
        // rename. Releasing first keeps the pointer from closing the file a second time.
        if (std::fclose(file.release()) != 0)
            throw std::runtime_error("cannot write " + part);
        std::filesystem::rename(part, path);
    } catch (...) {
        // The error code overload does not throw, so a failed removal cannot replace the exception
        // being passed on.
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        throw;
    }
}
