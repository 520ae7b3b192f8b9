// libsndfile picks a random Ogg stream serial number; the soundtrack must be
// byte-for-byte reproducible, so the serial is rewritten afterwards.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kOggSerial = 0x4b41524b;

// Sets the serial of every page of the file to kOggSerial and recomputes the
// page checksums. Throws std::runtime_error on a file that is not Ogg.
void fixOggSerial(const std::string& path);
