// OBJ reading throughput: the engine's reader against tinyobjloader, both from
// the same large triangulated file, already in memory, without GL upload: the
// engine's to its indexed mesh (one 52-byte vertex per distinct corner and
// three indices per face), tinyobjloader's lists to a flat array of three
// vertices per face. The file is made here, once, in /tmp.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "fsys/fsys.h"
#include "render/obj.h"

#ifdef RUVON_HAVE_TINYOBJ
#include <tiny_obj_loader.h>
#endif

namespace {

const char* benchFile = "/tmp/ruvon-obj-bench.obj";
constexpr uintmax_t minimumSize = 50u * 1000 * 1000;

// A grid mesh with its own texture coordinates and normals, written as the
// usual exporters do: six decimals, v/t/n references, one triangle per line.
void writeBenchFile()
{
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(benchFile, error);
    if (!error && size >= minimumSize)
        return;
    FILE* out = std::fopen(benchFile, "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", benchFile);
        std::exit(1);
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f), unit(0.0f, 1.0f), direction(-1.0f, 1.0f);
    const int side = 520;
    std::fprintf(out, "# ruvon OBJ benchmark\no grid\n");
    for (int i = 0; i < side * side; ++i)
        std::fprintf(out, "v %.6f %.6f %.6f\n", coordinate(random), coordinate(random), coordinate(random));
    for (int i = 0; i < side * side; ++i)
        std::fprintf(out, "vt %.6f %.6f\n", unit(random), unit(random));
    for (int i = 0; i < side * side; ++i)
        std::fprintf(out, "vn %.6f %.6f %.6f\n", direction(random), direction(random), direction(random));
    std::fprintf(out, "s off\n");
    for (int y = 0; y + 1 < side; ++y) {
        for (int x = 0; x + 1 < side; ++x) {
            int a = y * side + x + 1, b = a + 1, c = a + side, d = c + 1;
            std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
            std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", b, b, b, d, d, d, c, c, c);
        }
    }
    std::fclose(out);
}

// The file's bytes, read once for every run of both readers.
const std::string& benchText()
{
    static std::string text = [] {
        writeBenchFile();
        fsys::File file(benchFile);
        return std::string(file.bytes());
    }();
    return text;
}

ObjMesh readWithEngine()
{
    return ObjLoader::parse(benchText(), benchFile);
}

void BM_EngineObj(benchmark::State& state)
{
    benchText();
    size_t vertices = 0, indices = 0;
    for (auto _ : state) {
        ObjMesh mesh = readWithEngine();
        vertices = mesh.vertices.size();
        indices = mesh.indices.size();
        benchmark::DoNotOptimize(mesh.vertices.data());
        benchmark::DoNotOptimize(mesh.indices.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchText().size()));
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["indices"] = static_cast<double>(indices);
}
BENCHMARK(BM_EngineObj)->Unit(benchmark::kMillisecond)->MinTime(3);

#ifdef RUVON_HAVE_TINYOBJ
// Lets tinyobjloader's stream reader read the bytes in memory without a copy.
class MemoryBuffer : public std::streambuf {
public:
    explicit MemoryBuffer(const std::string& text)
    {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// tinyobjloader's lists turned into the same unshared vertex array.
std::vector<Vertex> readWithTinyObj()
{
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    MemoryBuffer buffer(benchText());
    std::istream in(&buffer);
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, nullptr, false)) {
        std::fprintf(stderr, "tinyobjloader: %s\n", err.c_str());
        std::exit(1);
    }
    std::vector<Vertex> vertices;
    for (const tinyobj::shape_t& shape : shapes) {
        vertices.reserve(vertices.size() + shape.mesh.indices.size());
        for (const tinyobj::index_t& index : shape.mesh.indices) {
            Vertex v{};
            if (index.vertex_index >= 0) {
                const float* p = &attrib.vertices[3 * static_cast<size_t>(index.vertex_index)];
                v.position[0] = p[0];
                v.position[1] = p[1];
                v.position[2] = p[2];
                v.position[3] = 1.0f;
            }
            if (index.texcoord_index >= 0) {
                const float* t = &attrib.texcoords[2 * static_cast<size_t>(index.texcoord_index)];
                v.texCoord[0] = t[0];
                v.texCoord[1] = t[1];
            }
            if (index.normal_index >= 0) {
                const float* n = &attrib.normals[3 * static_cast<size_t>(index.normal_index)];
                v.normal[0] = n[0];
                v.normal[1] = n[1];
                v.normal[2] = n[2];
            }
            vertices.push_back(v);
        }
    }
    return vertices;
}

void BM_TinyObj(benchmark::State& state)
{
    benchText();
    size_t vertices = 0;
    for (auto _ : state) {
        std::vector<Vertex> v = readWithTinyObj();
        vertices = v.size();
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchText().size()));
    state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_TinyObj)->Unit(benchmark::kMillisecond)->MinTime(3);

// Both readers must agree before their speeds mean anything: counts the
// corners whose 52 bytes differ.
void BM_SameResults(benchmark::State& state)
{
    std::vector<Vertex> ours = readWithEngine().corners();
    std::vector<Vertex> theirs = readWithTinyObj();
    size_t differing = 0;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        differing += std::memcmp(&ours[i], &theirs[i], sizeof(Vertex)) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(differing);
    state.counters["vertices"] = static_cast<double>(ours.size());
    state.counters["differing"] = static_cast<double>(
        differing + (ours.size() > theirs.size() ? ours.size() - theirs.size() : theirs.size() - ours.size()));
}
BENCHMARK(BM_SameResults)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv)
{
    // Both readers return tens of megabytes of vertices. With glibc's defaults a
    // block that large is a fresh mapping each run, and the kernel's page
    // faults for it (slow on this virtual machine) would hide the reading
    // itself. Kept in the heap, it is reused as a long-running
    // loader would reuse it. RUVON_BENCH_FRESH_MEMORY=1 measures the defaults.
    if (!getenv("RUVON_BENCH_FRESH_MEMORY")) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
