// The OBJ reader on any text: a mesh, or one of its fatal reports.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fatal.h"
#include "render/obj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    installFatalHook();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        std::vector<Vertex> vertices = ObjLoader::parse(text, "fuzz.obj");
        if (vertices.size() % 3 != 0)
            __builtin_trap(); // faces are triangles: three vertices each
    } catch (const FatalError&) {
    }
    return 0;
}
