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
        ObjMesh mesh = ObjLoader::parse(text, "fuzz.obj");
        if (mesh.indices.size() % 3 != 0 || mesh.vertices.size() > mesh.indices.size())
            __builtin_trap(); // faces are triangles: three corners each, at most one vertex per corner
        for (uint32_t index : mesh.indices)
            if (index >= mesh.vertices.size())
                __builtin_trap();
    } catch (const FatalError&) {
    }
    return 0;
}
