#pragma once
// Writes the built-in resource file of a game folder ("resources/Data/
// Resources/korvi default resources"): one object per row, at the row's
// fixed local identifier of the engine's resource table. The default rows
// are the built-in shaders (error, clear, coloured; Prismel texts whose
// pass programs are GLSL ES 1.00 records of their blobs; the blit copy and
// the three reflection-probe passes, with GLSL ES 3.00 records beside) and the
// primitive meshes "Cube.fbx", "Quad.fbx" and those of BuiltinPrimitiveMeshes.h.
// Another asset joins with one more row. The engine's class registry must be up.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include "Tools/BuildWriter/ShaderWriter.h"

class Mesh;
class Object;
struct ColorRGBA32;
struct Vector3f;

struct BuiltinResourceRow
{
    int64_t fileID;
    // Adds the row's object to the writer; live objects made for it go to
    // keepAlive (destroyed after the file is written).
    std::function<void(SerializedFileWriter& writer, int64_t fileID, std::vector<Object*>& keepAlive)> add;
};

// The built-in shaders by name: their file identifier, declared name and stored form.
struct BuiltinShaderSource
{
    int64_t fileID;
    const char* resourceName;
    const char* shaderName;
    ShaderStoredForm form;
};
std::vector<BuiltinShaderSource> MakeBuiltinShaderSources();
// Shaders past the engine's resource table, found by their names (the
// shader table and the graphics settings name them): the reflection probes'
// blur, copy and blend passes, the blit copy that cube-map renders copy their
// faces with, the post layers' GUI texture, halo and flare shaders, and the
// GUI's clip shaders (BuiltinGUIShaders.h).
enum
{
    kBuiltinCubeBlurShaderFileID = 10770,
    kBuiltinCubeCopyShaderFileID = 10771,
    kBuiltinCubeBlendShaderFileID = 10772,
    kBuiltinBlitCopyShaderFileID = 10773,
    kBuiltinGUITextureShaderFileID = 10774,
    kBuiltinHaloShaderFileID = 10775,
    kBuiltinFlareShaderFileID = 10776
};

std::vector<BuiltinResourceRow> DefaultBuiltinResourceRows();
// The primitive meshes' rows in the engine's resource table.
enum { kBuiltinCubeMeshFileID = 10202, kBuiltinQuadMeshFileID = 10210 };
// "Soft.psd", the default halo, flare and spot-cookie texture: a readable
// RGBA32 square with mip maps, white with a round soft-edged alpha.
enum { kBuiltinSoftTextureFileID = 10001, kBuiltinSoftTextureSize = 32 };
ColorRGBA32 BuiltinSoftTexturePixel(int x, int y);
// The quad's stored geometry (white, one triangle-list sub-mesh): a unit
// square in the xy plane around the origin, facing -z.
enum { kBuiltinQuadVertexCount = 4, kBuiltinQuadIndexCount = 6 };
struct BuiltinQuadMeshData
{
    float positions[kBuiltinQuadVertexCount][3];
    uint16_t indices[kBuiltinQuadIndexCount];
};
const BuiltinQuadMeshData& GetBuiltinQuadMeshData();

// A new mesh of one triangle-list sub-mesh with positions and colours
// (white without colors), normals when given, and its bounds computed; the
// caller destroys it.
Mesh* MakeColoredMesh(const char* name, const Vector3f* positions, const ColorRGBA32* colors, int vertexCount, const uint16_t* indices,
    int indexCount, const Vector3f* normals = nullptr);
// The GLSL ES 1.00 text (both stages) that writes one colour (a vec4 expression).
std::string SolidColorProgram(const char* color);
// The GLSL ES 1.00 text (both stages) that writes the vertex colour times _Color.
std::string VertexColorTimesColorProgram();
// The vertex stage (GLSL ES 1.00) passing colour and first UV on as xlv_COLOR and xlv_TEXCOORD0.
std::string VertexColorUVVertexStage();
// A GLSL program record of code with the position input bound.
GpuProgramRecord MakeGLSLProgramRecord(const std::string& code);
// A pass's vertex and fragment Program blocks, both reading record index.
std::string PassProgramsText(int index);
// The same with a sub-program per device level for each variant: the ES 2.0
// level's ("gles ") reading the pair's first record, the ES 3.x level's
// ("gles3 ") its second. A device takes those of its own level; one
// taking both would use the ES 3.x one, written first.
std::string PassProgramsTextForLevels(const std::vector<std::pair<int, int> >& variants);
bool WriteBuiltinResourceFile(const std::string& path, const std::vector<BuiltinResourceRow>& rows, std::string* error);
// The relative path of the file inside an app folder.
const char* const kBuiltinResourceFileInAppFolder = "resources/Data/Resources/korvi default resources";
