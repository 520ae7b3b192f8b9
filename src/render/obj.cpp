#include "render/obj.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "fsys/fsys.h"

namespace {

// The file and line being read, for the error reports. A quiet reading (ahead
// of the loader, on another thread) reports nothing: it gives up instead.
struct Reading {
    std::string file;
    int line = 0;
    bool quiet = false;
};
thread_local Reading reading;

struct QuietRefusal {};

// Before every report: a quiet reading stops here.
void unlessQuiet()
{
    if (reading.quiet)
        throw QuietRefusal{};
}

// The characters C's isspace accepts in the "C" locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Blanks that scanf may skip inside one line: all but the line feed, which
// ends the line the reader hands it.
bool isLineBlank(char c)
{
    return c != '\n' && isBlank(c);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct Float3 {
    float v[3];
};
struct Float2 {
    float v[2];
};

// One triangle as written: position, texture and normal numbers of the three
// corners in the order the references give them, and its line for reports.
struct ObjFace {
    int numbers[9];
    int line;
};

struct ObjLists {
    std::vector<Float3> positions;
    std::vector<Float2> texCoords;
    std::vector<Float3> normals;
    std::vector<ObjFace> faces;
};

// Reads up to count numbers after the statement's letters, as "v %f %f %f"
// and its kin do; components after the first unreadable one stay 0. Reading
// never passes the line feed. Returns where it stopped.
const char* scanFloats(const char* p, const char* end, float* out, int count)
{
    for (int i = 0; i < count; ++i) {
        size_t used = scanObjFloat(std::string_view(p, static_cast<size_t>(end - p)), out[i]);
        if (used == 0)
            break;
        p += used;
    }
    return p;
}

// The leading decimal integer of [p, end), as atoi reads it: blanks, a sign,
// digits. Saturates instead of overflowing; no digits gives 0.
int leadingInt(const char* p, const char* end)
{
    while (p < end && isBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    for (; p < end && isDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
            while (p < end && isDigit(*p))
                ++p;
            break;
        }
    }
    if (negative)
        return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Pieces of [p, end) split at sep the way getline splits a stream: two
// separators in a row give an empty piece, a final separator gives none.
int countPieces(const char* p, const char* end, char sep)
{
    if (p == end)
        return 0;
    int pieces = 1;
    for (const char* c = p; c < end; ++c)
        pieces += *c == sep;
    return end[-1] == sep ? pieces - 1 : pieces;
}

const char* findChar(const char* p, const char* end, char c)
{
    const void* found = std::memchr(p, c, static_cast<size_t>(end - p));
    return found ? static_cast<const char*>(found) : end;
}

// These fatal messages name no file, and the error log holds only them: the
// INFO line tells the user where to look.
[[noreturn]] void faceError(const char* format, int number)
{
    unlessQuiet();
    logDebug("%s, line %d", reading.file.c_str(), reading.line);
    logInfo("ObjLoader: refusing a face of %s at line %d", reading.file.c_str(), reading.line);
    logFatal(format, number);
}

// A face line without its "f": exactly three references, each split at "/"
// into at least three numbers; the numbers of all references are read in order.
ObjFace parseFace(const char* text, const char* end)
{
    int pieces = countPieces(text, end, ' ');
    if (pieces < 4)
        faceError("ObjLoader: face listing has only %d vertices", pieces - 1);
    if (pieces > 4)
        faceError("ObjLoader: unsupported number of vertices in a face: %d", pieces - 1);

    ObjFace face{};
    face.line = reading.line;
    int count = 0;
    for (const char* piece = text; piece < end;) {
        const char* pieceEnd = findChar(piece, end, ' ');
        if (pieceEnd > piece) {
            int parts = countPieces(piece, pieceEnd, '/');
            if (parts < 3)
                faceError("ObjLoader: face vertex has only %d indices. Should be vert/tex/norm", parts);
            for (const char* part = piece; part < pieceEnd;) {
                const char* partEnd = findChar(part, pieceEnd, '/');
                if (count < 9)
                    face.numbers[count] = leadingInt(part, partEnd);
                ++count;
                part = partEnd + 1;
            }
        }
        piece = pieceEnd + 1;
    }
    // Four pieces of which some are empty ("f" and four blanks) leave corners unnamed.
    if (count < 9) {
        unlessQuiet();
        logDebug("%s, line %d", reading.file.c_str(), reading.line);
        logFatal("ObjLoader: %s, line %d: face gives only %d of 9 indices", reading.file.c_str(),
                 reading.line, count);
    }
    return face;
}

// Up to 9 digits (well below int overflow) as a number; none give 0, as an
// empty part does.
const char* readDigits(const char* p, const char* end, int& number)
{
    int value = 0;
    const char* start = p;
    while (p < end && isDigit(*p) && p - start < 9) {
        value = value * 10 + (*p - '0');
        ++p;
    }
    number = value;
    return p;
}

// The usual face line after its "f": " a/b/c d/e/f g/h/i" with plain digits
// (a and b may be empty) up to the line end. One pass; false for anything else,
// which the general reader then reads with its reports. On success p is past
// the line feed.
bool parseUsualFace(const char*& p, const char* end, ObjFace& face)
{
    const char* c = p;
    for (int corner = 0; corner < 3; ++corner) {
        if (c == end || *c != ' ')
            return false;
        ++c;
        for (int part = 0; part < 3; ++part) {
            const char* digits = c;
            c = readDigits(c, end, face.numbers[3 * corner + part]);
            if (c < end && isDigit(*c))
                return false; // ten digits or more: let the general reader saturate
            if (part < 2) {
                if (c == end || *c != '/')
                    return false;
                ++c;
            } else if (c == digits) {
                return false; // "1/2/" has two parts only: the general reader refuses it
            }
        }
    }
    if (c < end && *c == '\r')
        ++c;
    if (c < end && *c != '\n')
        return false;
    p = c < end ? c + 1 : c;
    return true;
}

// One line [line, lineEnd) that is not empty.
void parseLine(const char* line, const char* lineEnd, ObjLists& lists)
{
    switch (line[0]) {
        case 'f': lists.faces.push_back(parseFace(line + 1, lineEnd)); break;
        case 'v': {
            char second = lineEnd - line > 1 ? line[1] : '\0';
            if (second == 'n') {
                Float3 n{};
                scanFloats(line + 2, lineEnd, n.v, 3);
                lists.normals.push_back(n);
            } else if (second == 't') {
                Float2 t{};
                scanFloats(line + 2, lineEnd, t.v, 2);
                lists.texCoords.push_back(t);
            } else {
                Float3 pos{};
                scanFloats(line + 1, lineEnd, pos.v, 3);
                lists.positions.push_back(pos);
            }
            break;
        }
        default: // comments and the statements the demo does not use
            break;
    }
}

// Sizes the lists from the first letters of the lines, so that they never
// grow by copying: one quick pass over a large file costs less than that.
void reserveLists(const char* p, const char* end, ObjLists& lists)
{
    size_t positions = 0, texCoords = 0, normals = 0, faces = 0;
    while (p < end) {
        if (*p == 'f')
            ++faces;
        else if (*p == 'v' && end - p > 1 && p[1] == 'n')
            ++normals;
        else if (*p == 'v' && end - p > 1 && p[1] == 't')
            ++texCoords;
        else if (*p == 'v')
            ++positions;
        const char* lineEnd = findChar(p, end, '\n');
        p = lineEnd + 1;
    }
    lists.positions.reserve(positions);
    lists.texCoords.reserve(texCoords);
    lists.normals.reserve(normals);
    lists.faces.reserve(faces);
}

// Past the line feed at or after p.
const char* nextLine(const char* p, const char* end)
{
    if (p < end && *p == '\n')
        return p + 1;
    const char* lineEnd = findChar(p, end, '\n');
    return lineEnd < end ? lineEnd + 1 : end;
}

// Reads every line of text. The usual lines are read in place, without first
// looking for their end: number reading stops at the line feed by itself.
void parseLines(const char* p, const char* end, ObjLists& lists)
{
    while (p < end) {
        ++reading.line;
        const char* line = p;
        if (*line == '\n') {
            ++p;
            continue;
        }
        if (*line == 'f') {
            ObjFace face;
            face.line = reading.line;
            const char* next = line + 1;
            if (parseUsualFace(next, end, face)) {
                lists.faces.push_back(face);
                p = next;
                continue;
            }
        } else if (*line == 'v' && end - line > 2 && line[1] == ' ') {
            Float3 pos{};
            p = scanFloats(line + 1, end, pos.v, 3);
            lists.positions.push_back(pos);
            p = nextLine(p, end);
            continue;
        } else if (*line == 'v' && end - line > 2 && (line[1] == 'n' || line[1] == 't')) {
            if (line[1] == 'n') {
                Float3 n{};
                p = scanFloats(line + 2, end, n.v, 3);
                lists.normals.push_back(n);
            } else {
                Float2 t{};
                p = scanFloats(line + 2, end, t.v, 2);
                lists.texCoords.push_back(t);
            }
            p = nextLine(p, end);
            continue;
        }
        const char* lineEnd = findChar(line, end, '\n');
        parseLine(line, lineEnd, lists);
        p = lineEnd < end ? lineEnd + 1 : end;
    }
}

// Number n (1-based) of a list of size: -1 for no reference (below 1), its
// index otherwise. FATAL when it lies beyond the list.
long referenceIndex(int n, size_t size, const char* kind, const ObjFace& face)
{
    if (n < 1)
        return -1;
    if (static_cast<size_t>(n) > size) {
        unlessQuiet();
        logDebug("%s, line %d", reading.file.c_str(), face.line);
        logFatal("ObjLoader: %s, line %d: face refers to %s %d, but the file has only %zu",
                 reading.file.c_str(), face.line, kind, n, size);
    }
    return n - 1;
}

// One corner's list indices, -1 where it refers to nothing.
struct CornerKey {
    long position, texCoord, normal;
    bool operator==(const CornerKey& other) const
    {
        return position == other.position && texCoord == other.texCoord && normal == other.normal;
    }
};

Vertex cornerVertex(const ObjLists& lists, const CornerKey& key)
{
    Vertex v{};
    if (key.position >= 0) {
        const Float3& pos = lists.positions[static_cast<size_t>(key.position)];
        v.position[0] = pos.v[0];
        v.position[1] = pos.v[1];
        v.position[2] = pos.v[2];
        v.position[3] = 1.0f;
    }
    if (key.texCoord >= 0) {
        const Float2& t = lists.texCoords[static_cast<size_t>(key.texCoord)];
        v.texCoord[0] = t.v[0];
        v.texCoord[1] = t.v[1];
    }
    if (key.normal >= 0) {
        const Float3& normal = lists.normals[static_cast<size_t>(key.normal)];
        v.normal[0] = normal.v[0];
        v.normal[1] = normal.v[1];
        v.normal[2] = normal.v[2];
    }
    return v;
}

// Vertex numbers by corner key: open addressing with linear probing in a
// power-of-two table kept at most half full.
class VertexNumbers {
public:
    explicit VertexNumbers(size_t expected)
    {
        size_t size = 64;
        while (size < 2 * expected)
            size *= 2;
        slots.resize(size);
    }

    // The key's number; a new key gets next.
    uint32_t find(const CornerKey& key, uint32_t next)
    {
        if (2 * (count + 1) > slots.size())
            grow();
        Slot& slot = probe(slots, key);
        if (!slot.used) {
            slot = Slot{key, next, true};
            ++count;
        }
        return slot.number;
    }

private:
    struct Slot {
        CornerKey key{};
        uint32_t number = 0;
        bool used = false;
    };

    static Slot& probe(std::vector<Slot>& table, const CornerKey& key)
    {
        uint64_t h = static_cast<uint64_t>(key.position) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(key.texCoord) * 0xC2B2AE3D27D4EB4Full;
        h ^= static_cast<uint64_t>(key.normal) * 0x165667B19E3779F9ull;
        h ^= h >> 29;
        const size_t mask = table.size() - 1;
        for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
            if (!table[i].used || table[i].key == key)
                return table[i];
        }
    }

    void grow()
    {
        std::vector<Slot> larger(slots.size() * 2);
        for (const Slot& slot : slots)
            if (slot.used)
                probe(larger, slot.key) = slot;
        slots.swap(larger);
    }

    std::vector<Slot> slots;
    size_t count = 0;
};

ObjMesh buildMesh(const ObjLists& lists)
{
    ObjMesh mesh;
    mesh.indices.reserve(lists.faces.size() * 3);
    // Most meshes have about one vertex per position.
    mesh.vertices.reserve(lists.positions.size());
    VertexNumbers numbers(lists.positions.size());
    for (const ObjFace& face : lists.faces) {
        for (int corner = 0; corner < 3; ++corner) {
            CornerKey key{
                referenceIndex(face.numbers[3 * corner], lists.positions.size(), "position", face),
                referenceIndex(face.numbers[3 * corner + 1], lists.texCoords.size(), "texture coordinate", face),
                referenceIndex(face.numbers[3 * corner + 2], lists.normals.size(), "normal", face),
            };
            const uint32_t next = static_cast<uint32_t>(mesh.vertices.size());
            const uint32_t number = numbers.find(key, next);
            if (number == next)
                mesh.vertices.push_back(cornerVertex(lists, key));
            mesh.indices.push_back(number);
        }
    }
    return mesh;
}

} // namespace

size_t scanObjFloat(std::string_view text, float& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = begin;
    while (p < end && isLineBlank(*p))
        ++p;
    if (p == end)
        return 0;

    // Short decimals without exponent, most numbers of a usual OBJ file: with
    // at most 2^24 as digits and at most 10 decimals both the digits and the
    // power of ten are exact floats, so one division rounds as strtof does.
    {
        const char* q = p;
        bool negative = q < end && *q == '-';
        q += negative;
        uint32_t digitsValue = 0;
        int digitCount = 0;
        int decimals = 0;
        for (; q < end && isDigit(*q) && digitCount < 9; ++q, ++digitCount)
            digitsValue = digitsValue * 10 + static_cast<uint32_t>(*q - '0');
        if (q < end && *q == '.') {
            for (++q; q < end && isDigit(*q) && digitCount < 9; ++q, ++digitCount, ++decimals)
                digitsValue = digitsValue * 10 + static_cast<uint32_t>(*q - '0');
        }
        if (digitCount > 0 && digitCount < 9 && digitsValue <= (1u << 24) && (q == end || isBlank(*q))) {
            static const float powersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f};
            float magnitude = static_cast<float>(digitsValue) / powersOfTen[decimals];
            value = negative ? -magnitude : magnitude;
            return static_cast<size_t>(q - begin);
        }
    }

    // Other plain decimals: from_chars rounds them
    // exactly as strtof does. Everything else (signs, hex, inf, nan, numbers
    // out of range, text glued to the number) goes to scanf itself.
    const char* digits = *p == '-' ? p + 1 : p;
    if (digits < end && (isDigit(*digits) || *digits == '.')) {
        float parsed = 0;
        auto [stop, error] = std::from_chars(p, end, parsed, std::chars_format::general);
        if (error == std::errc() && (stop == end || isBlank(*stop))) {
            value = parsed;
            return static_cast<size_t>(stop - begin);
        }
    }

    const char* tokenEnd = p;
    while (tokenEnd < end && !isBlank(*tokenEnd))
        ++tokenEnd;
    std::string token(p, tokenEnd);
    float parsed = 0;
    int used = 0;
    if (std::sscanf(token.c_str(), "%f%n", &parsed, &used) != 1)
        return 0;
    // A NUL inside the token ends scanf's text there; the next read starts at
    // the NUL and fails, as scanf's would.
    value = parsed;
    return static_cast<size_t>(p - begin) + static_cast<size_t>(used);
}

namespace {

ObjMesh readMesh(std::string_view text)
{
    ObjLists lists;
    reserveLists(text.data(), text.data() + text.size(), lists);
    parseLines(text.data(), text.data() + text.size(), lists);
    return buildMesh(lists);
}

} // namespace

std::vector<Vertex> ObjMesh::corners() const
{
    std::vector<Vertex> unshared;
    unshared.reserve(indices.size());
    for (uint32_t index : indices)
        unshared.push_back(vertices[index]);
    return unshared;
}

ObjMesh ObjLoader::parse(std::string_view text, const std::string& fileName)
{
    reading = Reading{fileName, 0, false};
    return readMesh(text);
}

std::optional<ObjMesh> ObjLoader::parseQuietly(std::string_view text)
{
    reading = Reading{"", 0, true};
    try {
        return readMesh(text);
    } catch (const QuietRefusal&) {
        return std::nullopt;
    }
}

std::unique_ptr<Mesh> ObjLoader::make(ObjMesh mesh)
{
    return std::make_unique<Mesh>(objLayout, std::move(mesh.vertices), std::move(mesh.indices));
}

std::unique_ptr<Mesh> ObjLoader::load(const std::string& path)
{
    fsys::File file(path);
    return make(parse(file.bytes(), path));
}
