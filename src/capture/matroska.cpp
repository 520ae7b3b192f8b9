#include "capture/matroska.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace capture {

namespace {

// Element IDs as they are written, length marker included.
enum : uint32_t {
    ebmlId = 0x1A45DFA3,
    docTypeId = 0x4282,
    segmentId = 0x18538067,
    seekHeadId = 0x114D9B74,
    seekId = 0x4DBB,
    seekIdId = 0x53AB,
    seekPositionId = 0x53AC,
    tracksId = 0x1654AE6B,
    trackEntryId = 0xAE,
    trackTypeId = 0x83,
    codecIdId = 0x86,
    codecPrivateId = 0x63A2,
    videoId = 0xE0,
    pixelWidthId = 0xB0,
    pixelHeightId = 0xBA,
    tagsId = 0x1254C367,
    tagId = 0x7373,
    targetsId = 0x63C0,
    tagTrackUidId = 0x63C5,
    tagEditionUidId = 0x63C9,
    tagChapterUidId = 0x63C4,
    tagAttachmentUidId = 0x63C6,
    simpleTagId = 0x67C8,
    tagNameId = 0x45A3,
    tagStringId = 0x4487,
    clusterId = 0x1F43B675,
};

constexpr uint64_t unknownSize = UINT64_MAX;
// An element's ID and size take at most 4 + 8 bytes.
constexpr size_t longestElementHead = 12;
// The EBML header and the elements read whole (seek head, tracks, tags) are
// a few hundred bytes in a chunk; anything far larger is no chunk's.
constexpr uint64_t largestEbmlHeader = 4096;
constexpr uint64_t largestHeaderElement = 1 << 20;

// Where the file stops making sense.
struct Damaged {
    uint64_t at;
};
struct NotMatroska {};

struct Element {
    uint32_t id = 0;
    uint64_t size = 0; // unknownSize when its writer left it open
    size_t headLength = 0;
};

// An EBML variable-length number: its length is told by the leading zeros of
// the first byte. IDs keep that marker; sizes drop it, and a size of all
// ones is unknown. False when it does not fit in `available` bytes.
bool readVarint(const unsigned char* bytes, size_t available, bool isId, uint64_t& value, size_t& length)
{
    if (available == 0 || bytes[0] == 0)
        return false;
    length = static_cast<size_t>(std::countl_zero(bytes[0])) + 1;
    if (length > (isId ? 4u : 8u) || length > available)
        return false;
    uint64_t marker = uint64_t{0x80} >> (length - 1);
    value = isId ? bytes[0] : bytes[0] & (marker - 1);
    bool allOnes = value == marker - 1;
    for (size_t i = 1; i < length; ++i) {
        value = value << 8 | bytes[i];
        allOnes = allOnes && bytes[i] == 0xff;
    }
    if (!isId && allOnes)
        value = unknownSize;
    return true;
}

bool readElementHead(const unsigned char* bytes, size_t available, Element& element)
{
    uint64_t id = 0;
    size_t idLength = 0;
    size_t sizeLength = 0;
    if (!readVarint(bytes, available, true, id, idLength)
        || !readVarint(bytes + idLength, available - idLength, false, element.size, sizeLength))
        return false;
    element.id = static_cast<uint32_t>(id);
    element.headLength = idLength + sizeLength;
    return true;
}

// An element's body in memory, and where it is in the file.
struct Body {
    const unsigned char* data = nullptr;
    size_t size = 0;
    uint64_t offset = 0;
};

// The children of an element held in memory, one after another.
class Children {
public:
    explicit Children(Body parent) : parent_(parent) {}

    // False after the last child; throws Damaged on one that does not fit.
    bool next(uint32_t& id, Body& body)
    {
        if (at_ == parent_.size)
            return false;
        Element element;
        if (!readElementHead(parent_.data + at_, parent_.size - at_, element) || element.size == unknownSize
            || element.size > parent_.size - at_ - element.headLength)
            throw Damaged{parent_.offset + at_};
        id = element.id;
        body = Body{parent_.data + at_ + element.headLength, static_cast<size_t>(element.size),
                    parent_.offset + at_ + element.headLength};
        at_ += element.headLength + body.size;
        return true;
    }

private:
    Body parent_;
    size_t at_ = 0;
};

// Calls visit(id, body) for each child of `parent` in turn.
template <class Visit>
void forEachChild(Body parent, Visit visit)
{
    Children children(parent);
    uint32_t id = 0;
    Body body;
    while (children.next(id, body))
        visit(id, body);
}

uint64_t unsignedValue(Body body)
{
    if (body.size > 8)
        throw Damaged{body.offset};
    uint64_t value = 0;
    for (size_t i = 0; i < body.size; ++i)
        value = value << 8 | body.data[i];
    return value;
}

// Strings may be padded with zero bytes.
std::string stringValue(Body body)
{
    std::string text(reinterpret_cast<const char*>(body.data), body.size);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return text;
}

MatroskaTrack parseTrack(Body entry)
{
    MatroskaTrack track;
    forEachChild(entry, [&](uint32_t id, Body body) {
        if (id == trackTypeId) {
            track.type = unsignedValue(body);
        } else if (id == codecIdId) {
            track.codec = stringValue(body);
        } else if (id == codecPrivateId && body.size >= 20) {
            // V_MS/VFW/FOURCC: a BITMAPINFOHEADER, its compression at byte 16.
            track.fourcc.assign(reinterpret_cast<const char*>(body.data) + 16, 4);
        } else if (id == videoId) {
            forEachChild(body, [&](uint32_t field, Body value) {
                if (field == pixelWidthId)
                    track.width = unsignedValue(value);
                else if (field == pixelHeightId)
                    track.height = unsignedValue(value);
            });
        }
    });
    return track;
}

void parseTracks(Body tracks, MatroskaHead& head)
{
    forEachChild(tracks, [&](uint32_t id, Body entry) {
        if (id == trackEntryId)
            head.tracks.push_back(parseTrack(entry));
    });
}

// A tag whose targets name no track, edition, chapter or attachment is the
// file's own.
bool targetsWholeFile(Body targets)
{
    bool wholeFile = true;
    forEachChild(targets, [&](uint32_t id, Body body) {
        if ((id == tagTrackUidId || id == tagEditionUidId || id == tagChapterUidId || id == tagAttachmentUidId)
            && unsignedValue(body) != 0)
            wholeFile = false;
    });
    return wholeFile;
}

void parseTag(Body tag, MatroskaHead& head)
{
    bool wholeFile = true;
    std::map<std::string, std::string> simple;
    forEachChild(tag, [&](uint32_t id, Body part) {
        if (id == targetsId) {
            wholeFile = targetsWholeFile(part);
        } else if (id == simpleTagId) {
            std::string name;
            std::string value;
            forEachChild(part, [&](uint32_t field, Body body) {
                if (field == tagNameId)
                    name = stringValue(body);
                else if (field == tagStringId)
                    value = stringValue(body);
            });
            simple.emplace(name, value);
        }
    });
    if (wholeFile)
        head.tags.insert(simple.begin(), simple.end());
}

void parseTags(Body tags, MatroskaHead& head)
{
    forEachChild(tags, [&](uint32_t id, Body tag) {
        if (id == tagId)
            parseTag(tag, head);
    });
}

// Where the seek head says the tracks and the tags are, from the segment's data.
struct Seeks {
    std::vector<uint64_t> tracks;
    std::vector<uint64_t> tags;
};

void parseSeekHead(Body seekHead, Seeks& seeks)
{
    forEachChild(seekHead, [&](uint32_t id, Body seek) {
        if (id != seekId)
            return;
        uint64_t target = 0;
        std::optional<uint64_t> position;
        forEachChild(seek, [&](uint32_t field, Body body) {
            if (field == seekIdId)
                target = unsignedValue(body);
            else if (field == seekPositionId)
                position = unsignedValue(body);
        });
        if (position && target == tracksId)
            seeks.tracks.push_back(*position);
        else if (position && target == tagsId)
            seeks.tags.push_back(*position);
    });
}

// The file, read where asked and never past its end.
class Reader {
public:
    Reader(std::ifstream& in, uint64_t size) : in_(in), size_(size) {}

    uint64_t size() const { return size_; }

    // The head of the element at `at`; throws Damaged when there is none.
    Element elementAt(uint64_t at)
    {
        if (at >= size_)
            throw Damaged{at};
        std::vector<unsigned char> bytes = readAt(at, std::min<uint64_t>(longestElementHead, size_ - at));
        Element element;
        if (!readElementHead(bytes.data(), bytes.size(), element))
            throw Damaged{at};
        return element;
    }

    // An element's whole body; throws Damaged when it runs past the end or
    // is too large to be a chunk's.
    std::vector<unsigned char> bodyOf(uint64_t at, const Element& element, uint64_t largest)
    {
        uint64_t start = at + element.headLength;
        if (element.size == unknownSize || element.size > largest || element.size > size_ - start)
            throw Damaged{at};
        return readAt(start, element.size);
    }

private:
    std::vector<unsigned char> readAt(uint64_t at, uint64_t count)
    {
        std::vector<unsigned char> bytes(static_cast<size_t>(count));
        if (count == 0)
            return bytes;
        if (at >= size_)
            throw Damaged{at};
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        if (static_cast<uint64_t>(in_.gcount()) != count)
            throw Damaged{at};
        return bytes;
    }

    std::ifstream& in_;
    uint64_t size_;
};

void checkEbmlHeader(Reader& file, Element& header)
{
    header = file.elementAt(0);
    if (header.id != ebmlId || header.size > largestEbmlHeader)
        throw NotMatroska{};
    std::vector<unsigned char> bytes = file.bodyOf(0, header, largestEbmlHeader);
    std::string docType;
    forEachChild(Body{bytes.data(), bytes.size(), header.headLength}, [&](uint32_t id, Body body) {
        if (id == docTypeId)
            docType = stringValue(body);
    });
    if (docType != "matroska" && docType != "webm")
        throw NotMatroska{};
}

// Reads `element`, the segment's child at `at`, if it is one of the header's.
void readTopElement(Reader& file, uint64_t at, const Element& element, uint64_t end, MatroskaHead& head, Seeks& seeks)
{
    if (element.size == unknownSize || element.headLength > end - at || element.size > end - at - element.headLength)
        throw Damaged{at};
    if (element.id != seekHeadId && element.id != tracksId && element.id != tagsId)
        return;
    std::vector<unsigned char> bytes = file.bodyOf(at, element, largestHeaderElement);
    Body body{bytes.data(), bytes.size(), at + element.headLength};
    if (element.id == seekHeadId)
        parseSeekHead(body, seeks);
    else if (element.id == tracksId)
        parseTracks(body, head);
    else
        parseTags(body, head);
}

MatroskaHead readHead(Reader& file)
{
    MatroskaHead head;
    head.fileSize = file.size();
    Element ebml;
    checkEbmlHeader(file, ebml);
    uint64_t at = ebml.headLength + ebml.size;
    Element segment = file.elementAt(at);
    if (segment.id != segmentId)
        throw Damaged{at};
    uint64_t start = at + segment.headLength;
    uint64_t end = file.size();
    if (segment.size != unknownSize) {
        head.segmentEnd = start + segment.size;
        end = std::min(end, *head.segmentEnd);
    }
    // The header's elements come before the frames' clusters; a muxer that
    // writes the tracks or tags after them says where in the seek head.
    Seeks seeks;
    bool tracks = false;
    bool tags = false;
    for (uint64_t next = start; next < end && !(tracks && tags);) {
        Element element = file.elementAt(next);
        if (element.id == clusterId)
            break;
        readTopElement(file, next, element, end, head, seeks);
        tracks = tracks || element.id == tracksId;
        tags = tags || element.id == tagsId;
        next += element.headLength + element.size;
    }
    auto seekTo = [&](const std::vector<uint64_t>& positions, uint32_t expected) {
        for (uint64_t position : positions) {
            if (position >= end - start)
                throw Damaged{start};
            Element element = file.elementAt(start + position);
            if (element.id != expected)
                throw Damaged{start + position};
            readTopElement(file, start + position, element, end, head, seeks);
        }
    };
    if (!tracks)
        seekTo(seeks.tracks, tracksId);
    if (!tags)
        seekTo(seeks.tags, tagsId);
    return head;
}

} // namespace

std::optional<MatroskaHead> readMatroskaHead(const std::string& path, std::string& error)
{
    std::error_code sizeError;
    uint64_t size = std::filesystem::file_size(path, sizeError);
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (sizeError || !in) {
        error = std::string("can't read it: ") + (sizeError ? sizeError.message() : strerror(errno));
        return std::nullopt;
    }
    Reader file(in, size);
    try {
        return readHead(file);
    } catch (const NotMatroska&) {
        error = "it is not a Matroska file";
    } catch (const Damaged& damaged) {
        // Nothing readable at its start: it is no Matroska file at all.
        if (size == 0)
            error = "it is empty";
        else if (damaged.at == 0)
            error = "it is not a Matroska file";
        else
            error = "its Matroska header is damaged at byte " + std::to_string(damaged.at);
    }
    if (in.bad())
        error = std::string("can't read it: ") + strerror(errno);
    return std::nullopt;
}

} // namespace capture
