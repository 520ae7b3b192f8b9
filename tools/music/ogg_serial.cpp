/*
 * Gives an Ogg file a fixed stream serial by loading it whole, patching it page by page in memory
 * and writing it back to the same path. Patching a page also yields the offset of the next, so
 * pages must follow one another without gaps.
 */
#include "ogg_serial.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

// Ogg's CRC-32: polynomial 0x04c11db7, not reflected, initial value 0.
uint32_t oggCrc(const uint8_t* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        // Bytes enter at the top, highest bit first: the single byte 0x01 becomes 0x80000000 after
        // seven shifts, and the eighth gives 0x04c11db7.
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

void put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// Rewrites the page at `offset` and returns the offset of the next one.
size_t fixPage(std::vector<uint8_t>& file, size_t offset)
{
    const size_t headerSize = 27;
    if (offset + headerSize > file.size() || std::memcmp(&file[offset], "OggS", 4) != 0)
        throw std::runtime_error("not an Ogg page");
    size_t segments = file[offset + 26];
    size_t size = headerSize + segments;
    if (offset + size > file.size())
        throw std::runtime_error("truncated Ogg page");
    // The body length is the sum of the segment table: two entries of 255 and 10 make a page of 27
    // + 2 + 265 = 294 bytes.
    for (size_t s = 0; s < segments; ++s)
        size += file[offset + headerSize + s];
    if (offset + size > file.size())
        throw std::runtime_error("truncated Ogg page");
    put32(&file[offset + 14], kOggSerial);
    // The checksum is taken over the page with its own field zeroed and the new serial already in
    // place.
    put32(&file[offset + 22], 0);
    put32(&file[offset + 22], oggCrc(&file[offset], size));
    return offset + size;
}

} // namespace

void fixOggSerial(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.empty())
        throw std::runtime_error("cannot read " + path);
    for (size_t offset = 0; offset < file.size();)
        offset = fixPage(file, offset);
    // Truncating only after the loop leaves a file with a malformed page as it was.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
