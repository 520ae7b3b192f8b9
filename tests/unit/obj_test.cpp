// The OBJ reader without GL: face lines, vertex statements, line numbers in
// the reports, and numbers read exactly as scanf's "%f" reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "render/obj.h"

namespace {

// Three positions, texture coordinates and normals whose values name them.
const char* header =
    "v 1 1 1\nv 2 2 2\nv 3 3 3\n"
    "vt 0.1 0.1\nvt 0.2 0.2\nvt 0.3 0.3\n"
    "vn 10 10 10\nvn 20 20 20\nvn 30 30 30\n";

// One corner as the referenced list entries: 0 means no reference.
struct Corner {
    // Counted from 1, as in the file.
    int position, texCoord, normal;
};

// Relies on the values in header: entry i is (i, i, i) as a position, 0.i as a texture coordinate
// and 10 * i as a normal. A corner without a position keeps all four components at 0, w included,
// while a real position has w = 1.
void expectCorner(const Vertex& v, Corner c)
{
    float p = static_cast<float>(c.position);
    if (c.position > 0) {
        EXPECT_EQ(v.position[0], p);
        EXPECT_EQ(v.position[2], p);
        EXPECT_EQ(v.position[3], 1.0f);
    } else {
        for (float x : v.position)
            EXPECT_EQ(x, 0.0f);
    }
    float t = c.texCoord > 0 ? 0.1f * static_cast<float>(c.texCoord) : 0.0f;
    // The comparison below is exact, so this is the literal that the header's own text "0.3"
    // stands for.
    if (c.texCoord == 3)
        t = 0.3f;
    EXPECT_EQ(v.texCoord[0], t);
    EXPECT_EQ(v.texCoord[1], t);
    float n = 10.0f * static_cast<float>(c.normal);
    EXPECT_EQ(v.normal[0], n);
    EXPECT_EQ(v.normal[2], n);
}

TEST(ObjParse, AcceptedFaceLines)
{
    const struct {
        const char* line;
        // The numbers of a line are taken in one run, three to a corner. In "f 1/1/1/2 2/2/2
        // 3/3/3" they are 1 1 1, 2 2 2, 2 3 3 and a tenth that is dropped, which gives the shifted
        // corners expected below.
        Corner corners[3];
    } cases[] = {
        {"f 1/1/1 2/2/2 3/3/3", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},
        {"f 1/2/3 2/3/1 3/1/2", {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}}},
        {"f 1//3 2//2 3//1", {{1, 0, 3}, {2, 0, 2}, {3, 0, 1}}},
        {"f 1/1/1 2/2/2 3/3/3 ", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},    // final blank: no piece
        {"f 1/1/1 2/2/2 3/3/3\r", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},   // CRLF file
        {"f 1/1/1/ 2/2/2 3/3/3", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},    // final slash: no part
        {"f 1/1/1/2 2/2/2 3/3/3", {{1, 1, 1}, {2, 2, 2}, {2, 3, 3}}},   // a fourth part shifts the rest
        {"f 0/0/0 2/2/2 -1/-2/-3", {{0, 0, 0}, {2, 2, 2}, {0, 0, 0}}},  // below 1: no reference
        {"f 1x/2y/3z 2/2/2 3/3/3", {{1, 2, 3}, {2, 2, 2}, {3, 3, 3}}},  // leading integers
        {"f a/b/c 2/+2/2 3/3/3", {{0, 0, 0}, {2, 2, 2}, {3, 3, 3}}},    // no digits: 0
        {"f 1/1/1 2/2/2 3/3/3/9/9", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}}, // surplus numbers ignored
        {"f 1/1/1 2/2/2 3/3/\r", {{1, 1, 1}, {2, 2, 2}, {3, 3, 0}}},    // "\r" is a part, read as 0
        {"f /1/1 2//2 //3", {{0, 1, 1}, {2, 0, 2}, {0, 0, 3}}},
        {"f 0000000001/1/1 2/2/2 3/3/3", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // corners() lays the indexed mesh out again as one vertex per face corner, so the sharing
        // of vertices does not matter here.
        std::vector<Vertex> v = ObjLoader::parse(std::string(header) + c.line + "\n", "faces.obj").corners();
        ASSERT_EQ(v.size(), 3u);
        for (int i = 0; i < 3; ++i)
            expectCorner(v[i], c.corners[i]);
        // Read ahead on another thread: the same mesh.
        std::optional<ObjMesh> quiet = ObjLoader::parseQuietly(std::string(header) + c.line + "\n");
        // An empty result would mean that the quiet reader gave up a line the other one accepts.
        ASSERT_TRUE(quiet);
        std::vector<Vertex> q = quiet->corners();
        ASSERT_EQ(q.size(), 3u);
        for (int i = 0; i < 3; ++i)
            expectCorner(q[i], c.corners[i]);
    }
}

TEST(ObjParse, VerticesFollowFacesInFileOrderAndReferencesMayPointForwards)
{
    // The faces come before the lists they refer to, so references can be resolved only after the
    // whole text is read. The last line has no line feed, and its normal is checked below.
    std::vector<Vertex> v = ObjLoader::parse("f 3/1/1 2/1/1 1/1/1\nf 1/1/1 3/1/1 2/1/1\n"
                                             "v 1 0 0\nv 2 0 0\nv 3 0 0\nvt 0 0\nvn 0 0 1",
                                             "forward.obj")
                                .corners();
    ASSERT_EQ(v.size(), 6u);
    // The x of each position equals its number, so this is the sequence of corners in the two
    // faces.
    const float expected[] = {3, 2, 1, 1, 3, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(v[i].position[0], expected[i]) << i;
    EXPECT_EQ(v[0].normal[2], 1.0f) << "a final line without a line feed is read";
}

// One vertex per distinct reference triple, numbered in order of first use;
// the indices keep every face's corners in file order.
TEST(ObjParse, CornersWithTheSameReferencesShareOneVertex)
{
    const struct {
        const char* name;
        const char* faces;
        size_t vertices;
        // In "no references" the corners 0/0/0, -1/-2/-3 and a/b/c all come down to no reference
        // at all and share vertex 0, while 1//1 and 1/0/1 are one triple and share vertex 1: 0, 0,
        // 1, then 1, 0, 1.
        std::vector<uint32_t> indices;
    } cases[] = {
        {"shared edge", "f 1/1/1 2/2/2 3/3/3\nf 3/3/3 2/2/2 1/1/1\n", 3, {0, 1, 2, 2, 1, 0}},
        {"other normal", "f 1/1/1 2/2/2 3/3/3\nf 1/1/2 2/2/2 3/3/3\n", 4, {0, 1, 2, 3, 1, 2}},
        {"other texture", "f 1/1/1 2/2/2 3/3/3\nf 1/2/1 2/2/2 3/3/3\n", 4, {0, 1, 2, 3, 1, 2}},
        {"other position", "f 1/1/1 2/2/2 3/3/3\nf 2/1/1 2/2/2 3/3/3\n", 4, {0, 1, 2, 3, 1, 2}},
        {"no references", "f 0/0/0 -1/-2/-3 1//1\nf 1//1 a/b/c 1/0/1\n", 2, {0, 0, 1, 1, 0, 1}},
        {"same corner twice", "f 2/2/2 2/2/2 1/1/1\n", 2, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObjMesh mesh = ObjLoader::parse(std::string(header) + c.faces, "shared.obj");
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        EXPECT_EQ(mesh.indices, c.indices);
    }
}

// Many distinct triples (more than the table starts with, and far more than
// there are positions): each keeps its own vertex, with its own values.
TEST(ObjParse, ManyDistinctCornersKeepTheirValues)
{
    std::string text;
    const int listSize = 24;
    // Entry i has x = i in all three lists, so a finished vertex tells which triple it was made
    // from.
    for (int i = 1; i <= listSize; ++i) {
        text += "v " + std::to_string(i) + " 0 0\n";
        text += "vt " + std::to_string(i) + " 0\n";
        text += "vn " + std::to_string(i) + " 0 0\n";
    }
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(31);
    std::uniform_int_distribution<int> reference(1, listSize);
    std::vector<int> expected;
    for (int face = 0; face < 3000; ++face) {
        text += "f";
        for (int corner = 0; corner < 3; ++corner) {
            // Texture references stay within 1 to 4, which leaves 24 * 4 * 24 = 2304 possible
            // triples. With 9000 corners most of them turn up, many more than once, so both new
            // and repeated triples are exercised.
            int p = reference(random), t = reference(random) % 4 + 1, n = reference(random);
            text += " " + std::to_string(p) + "/" + std::to_string(t) + "/" + std::to_string(n);
            expected.insert(expected.end(), {p, t, n});
        }
        text += "\n";
    }
    ObjMesh mesh = ObjLoader::parse(text, "many.obj");
    ASSERT_EQ(mesh.indices.size(), expected.size() / 3);

    // A plain model of the numbering to compare with: a triple gets the next free number when it
    // is first met.
    std::map<std::vector<int>, uint32_t> numbers;
    for (size_t i = 0; i < mesh.indices.size(); ++i) {
        std::vector<int> key(expected.begin() + 3 * i, expected.begin() + 3 * i + 3);
        // emplace leaves an existing entry alone, so found holds the number from the first use.
        // The size is taken before the insertion, which makes it the next number: 0 for the first
        // triple.
        auto [found, added] = numbers.emplace(key, static_cast<uint32_t>(numbers.size()));
        ASSERT_EQ(mesh.indices[i], found->second) << "corner " << i << (added ? ", first use" : "");
        const Vertex& v = mesh.vertices[mesh.indices[i]];
        EXPECT_EQ(v.position[0], float(key[0]));
        EXPECT_EQ(v.texCoord[0], float(key[1]));
        EXPECT_EQ(v.normal[0], float(key[2]));
    }
    // Equal counts mean that the mesh has no vertex that no corner uses.
    EXPECT_EQ(mesh.vertices.size(), numbers.size());
    // Guards the test itself: with few distinct triples it would not reach the sizes it is meant
    // for.
    EXPECT_GT(numbers.size(), 1000u);
}

TEST(ObjParse, VertexStatements)
{
    // Each text defines one position, one texture coordinate and one normal, which the face added
    // below refers to as 1/1/1.
    const struct {
        const char* text;
        float position[3], texCoord[2], normal[3];
    } cases[] = {
        // clang-format off
        {"v 1.5 -2.25 3e2\nvt 0.5 0.25\nvn 0 1 0\n", {1.5f, -2.25f, 300}, {0.5f, 0.25f}, {0, 1, 0}},
        {"v\t1 2 3\r\nvt 0.5 0.25 0.75\r\nvn 0 0 1\r\n", {1, 2, 3}, {0.5f, 0.25f}, {0, 0, 1}}, // third vt number dropped
        {"v 1 2\nvt 0.5\nvn 1\n", {1, 2, 0}, {0.5f, 0}, {1, 0, 0}},                         // missing numbers stay 0
        {"v 1 x 3\nvt 0.5 0.5\nvn 1 1 1\n", {1, 0, 0}, {0.5f, 0.5f}, {1, 1, 1}},           // reading stops at x
        {"v1 2 3\nvt0.5 0.5\nvn1 1 1\n", {1, 2, 3}, {0.5f, 0.5f}, {1, 1, 1}},              // no blank needed
        {"# v 9 9 9\no thing\ng group\ns 1\nusemtl m\nmtllib m.mtl\n\nv 4 5 6\nvt 1 1\nvn 0 0 -1\n",
         {4, 5, 6}, {1, 1}, {0, 0, -1}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Vertex> v = ObjLoader::parse(std::string(c.text) + "f 1/1/1 1/1/1 1/1/1\n", "v.obj").corners();
        ASSERT_EQ(v.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v[0].position[i], c.position[i]) << i;
        // No case gives a w, so it has to come from the reader.
        EXPECT_EQ(v[0].position[3], 1.0f);
        EXPECT_EQ(v[0].texCoord[0], c.texCoord[0]);
        EXPECT_EQ(v[0].texCoord[1], c.texCoord[1]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v[0].normal[i], c.normal[i]) << i;
    }
}

TEST(ObjParse, NulEndsTheNumbersOfItsLine)
{
    // The length is passed because a string built from the literal alone would end at the NUL: 11
    // characters for the first line, NUL and line feed included, and 17 for the face make 28.
    std::vector<Vertex> v = ObjLoader::parse(std::string("v 1.5\0 2 3\nf 1//0 1//0 1//0\n", 28), "nul.obj").corners();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].position[0], 1.5f);
    EXPECT_EQ(v[0].position[1], 0.0f);
    EXPECT_EQ(v[0].position[2], 0.0f);
}

TEST(ObjParse, FileWithoutFacesGivesNoVertices)
{
    // The empty text is a valid file as well, with neither statements nor faces.
    for (const char* text : {"v 1 2 3\nv 4 5 6\n", ""}) {
        ObjMesh mesh = ObjLoader::parse(text, "points.obj");
        EXPECT_TRUE(mesh.vertices.empty()) << text;
        EXPECT_TRUE(mesh.indices.empty()) << text;
    }
}

// Face lines the reader refuses; each child reports the file and line first,
// on the console (DEBUG and INFO) when the fatal message does not name them.
TEST(ObjParseDeathTest, RefusedFaceLines)
{
    const struct {
        const char* line;
        // A regular expression, hence the escaped dots. Two blanks in a row enclose an empty
        // piece: "f 1/1/1  2/2/2 3/3/3" counts as four, while "f  1/1/1 2/2/2" counts as three,
        // passes that check and then yields 6 of the 9 numbers. A reference too large for an int
        // is reported as 2147483647, the largest one.
        const char* message;
    } cases[] = {
        {"f 1/1/1 2/2/2 3/3/3 1/1/1", "ObjLoader: unsupported number of vertices in a face: 4"},
        {"f 1/1/1  2/2/2 3/3/3", "ObjLoader: unsupported number of vertices in a face: 4"},
        {"f 1/1/1 2/2/2", "ObjLoader: face listing has only 2 vertices"},
        {"f1/1/1 2/2/2 3/3/3", "ObjLoader: face listing has only 2 vertices"},
        {"f", "ObjLoader: face listing has only -1 vertices"},
        {"f 1 2 3", "ObjLoader: face vertex has only 1 indices\\. Should be vert/tex/norm"},
        {"f 1/1/1 2/2 3/3/3", "ObjLoader: face vertex has only 2 indices\\. Should be vert/tex/norm"},
        {"f 1/1/1 2/2/2 //", "ObjLoader: face vertex has only 2 indices\\. Should be vert/tex/norm"},
        {"f 1/1/ 2/2/2 3/3/3", "ObjLoader: face vertex has only 2 indices\\. Should be vert/tex/norm"},
        {"f 1/1/1 2/2/2 3/3/", "ObjLoader: face vertex has only 2 indices\\. Should be vert/tex/norm"},
        {"f    ", "ObjLoader: faces\\.obj, line 10: face gives only 0 of 9 indices"},
        {"f  1/1/1 2/2/2", "ObjLoader: faces\\.obj, line 10: face gives only 6 of 9 indices"},
        {"f 1/1/1 2/2/2 4/1/1", "ObjLoader: faces\\.obj, line 10: face refers to position 4, but the file has only 3"},
        {"f 1/1/1 2/9/2 3/3/3",
         "ObjLoader: faces\\.obj, line 10: face refers to texture coordinate 9, but the file has only 3"},
        {"f 1/1/1 2/2/2 3/3/2147483647",
         "ObjLoader: faces\\.obj, line 10: face refers to normal 2147483647, but the file has only 3"},
        {"f 1/1/1 2/2/2 3/3/99999999999999999999",
         "ObjLoader: faces\\.obj, line 10: face refers to normal 2147483647, but the file has only 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = std::string(header) + c.line + "\n";
        // A message without the file's name follows an INFO line with it.
        bool namesFile = std::string(c.message).find("faces") != std::string::npos;
        // Searches for "faces", the start of the file's name, because "face" alone occurs in all
        // the messages.
        std::string info = namesFile ? "" : "INFO: ObjLoader: refusing a face of faces\\.obj at line 10\n";
        EXPECT_EXIT(ObjLoader::parse(text, "faces.obj"), testing::ExitedWithCode(1),
                    "DEBUG: faces\\.obj, line 10\n" + info + "FATAL: " + c.message + "\n");
        // Read ahead, the same file is given up without a word: the loader
        // then reads it in turn and reports it as above.
        testing::internal::CaptureStderr();
        // Called in this process and not in a child: a fatal exit here would end the whole test
        // run.
        EXPECT_FALSE(ObjLoader::parseQuietly(text));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(ObjParseDeathTest, LineNumbersCountEmptyLinesAndComments)
{
    EXPECT_EXIT(ObjLoader::parse("v 1 2 3\n\n# comment\r\n\nf 1 2 3\n", "numbered.obj"), testing::ExitedWithCode(1),
                "DEBUG: numbered\\.obj, line 5\n");
    // References are checked after the whole file: the report names the face's own line.
    EXPECT_EXIT(ObjLoader::parse("v 1 2 3\nf 1/0/0 1/0/0 2/0/0\nv 4 5 6\nf 1/0/0 1/0/0 3/0/0\nv 7 8 9\n"
                                 "f 1/0/0 1/0/0 4/0/0\n",
                                 "late.obj"),
                testing::ExitedWithCode(1), "late\\.obj, line 6: face refers to position 4, but the file has only 3\n");
}

// What scanf's "%f" makes of the start of text, with the characters it consumed.
struct Scanned {
    // Both stay 0 when the text does not begin with a number.
    float value = 0;
    size_t used = 0;
};

Scanned scanfReference(const std::string& text)
{
    Scanned s;
    int used = 0;
    // %n stores the number of characters read so far and is not counted in the result, so 1 means
    // that a float was read. c_str() makes sscanf stop at a NUL inside the text.
    if (std::sscanf(text.c_str(), "%f%n", &s.value, &used) == 1)
        s.used = static_cast<size_t>(used);
    return s;
}

void expectSameAsScanf(const std::string& text)
{
    Scanned expected = scanfReference(text);
    // An unlikely start value, so that a scanner that reports characters but stores nothing is
    // caught by the comparison below.
    float value = -12345.0f;
    size_t used = scanObjFloat(text, value);
    EXPECT_EQ(used, expected.used) << '"' << text << '"';
    // Nothing was read, so there is no value to compare.
    if (expected.used == 0)
        return;
    // NaN is unequal even to itself and its remaining bits may differ between readers, so just its
    // kind and sign are compared.
    if (std::isnan(expected.value)) {
        EXPECT_TRUE(std::isnan(value)) << '"' << text << '"';
        EXPECT_EQ(std::signbit(value), std::signbit(expected.value)) << '"' << text << '"';
    } else {
        // Comparing bits tells -0 from 0 and shows an error of a single unit in the last place,
        // which printed values could hide.
        uint32_t a, b;
        std::memcpy(&a, &value, 4);
        std::memcpy(&b, &expected.value, 4);
        EXPECT_EQ(a, b) << '"' << text << "\" gives " << value << ", scanf " << expected.value;
    }
}

// The C library's own answer is the reference, so no expected values are listed. The long decimals
// near 1 lie at and beside 1 + 2^-24, halfway between 1 and the next float, and 16777217 is
// halfway between two floats as well: one further digit decides which way they round.
TEST(ObjFloat, EdgeFormsReadAsScanfReadsThem)
{
    // clang-format off
    const char* forms[] = {
        "0", "-0", "+0", "1", "-1", "+1.5", "1.", ".5", "-.5", ".", "-", "+", "", "   ", " \t 2.5",
        "1e3", "1E3", "1e+3", "1e-3", "1e", "1e+", "1ex", "1.5e", "2.5f", "3,5", "1.5/2",
        "0x10", "0X1p3", "0x1.8p1", "-0x1p-2", "0x", "0xg", "0x.8",
        "inf", "-inf", "INF", "infinity", "-Infinity", "infx", "in", "nan", "-nan", "NaN", "nan(123)", "nan(", "na",
        "1e39", "-1e39", "1e-39", "1e-46", "1e-50", "3.4028235e38", "3.4028236e38", "1.17549435e-38",
        "1.4e-45", "7e-46", "123456789012345678901234567890", "0.000000000000000000000000000001",
        "1.00000005960464477539062", "1.000000059604644775390625", "1.0000000596046447753906251",
        "16777217", "16777217.0000000001", "00000000000000000001.5", "1.5\0002",
    };
    // clang-format on
    for (const char* form : forms)
        expectSameAsScanf(form);
    // An entry of the table is cut at its NUL when it becomes a string. Here the length of 6 keeps
    // the characters after it, so the scanner has to stop there by itself.
    expectSameAsScanf(std::string("1.5\0 2", 6));
}

TEST(ObjFloat, RandomDecimalsReadAsStrtofReadsThem)
{
    std::mt19937 random(20240611);
    // The exponents reach both ends of the float range, from below the smallest subnormal to
    // beyond the largest value, so results of zero and infinity occur too. coin gives 0 in about
    // one of four draws.
    std::uniform_int_distribution<int> digitCount(1, 12), digit(0, 9), exponent(-45, 39), coin(0, 3);
    char buffer[64];
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        if (coin(random) == 0)
            text += '-';
        // Runs from 0 to 7. With 0 the text may begin with the point, as in ".25".
        int whole = digitCount(random) % 8;
        for (int d = 0; d < whole; ++d)
            text += static_cast<char>('0' + digit(random));
        if (coin(random) != 0) {
            text += '.';
            int fraction = digitCount(random);
            for (int d = 0; d < fraction; ++d)
                text += static_cast<char>('0' + digit(random));
        }
        // Happens when there are no whole digits and no fraction was added, since a fraction has
        // at least one digit. The text is then empty or "-" and becomes "7" or "-7".
        if (text.find_first_of("0123456789") == std::string::npos)
            text += '7';
        if (coin(random) == 0) {
            std::snprintf(buffer, sizeof buffer, "e%d", exponent(random));
            text += buffer;
        }
        float value = 0;
        // The added blank must not be counted, so the result is the length of text without it. The
        // assertion stops the loop at the first difference instead of reporting thousands.
        ASSERT_EQ(scanObjFloat(text + " ", value), text.size()) << text;
        // Reads the text without the blank and serves as the reference for the bit comparison
        // below.
        float expected = std::strtof(text.c_str(), nullptr);
        uint32_t a, b;
        std::memcpy(&a, &value, 4);
        std::memcpy(&b, &expected, 4);
        ASSERT_EQ(a, b) << text;
    }
}

} // namespace
