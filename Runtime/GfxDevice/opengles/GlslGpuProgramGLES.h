#pragma once
// The GPU program of the OpenGL ES device. The program code of one shader
// variant is one GLSL text holding every stage: shared code plus one
// "#ifdef VERTEX" / "FRAGMENT" / "GEOMETRY" / "HULL" / "DOMAIN" block per
// stage. The program splits it, adapts each stage to the GPU, compiles and
// links it (or loads the linked binary from the program-binary cache, see
// ShaderCacheGLES.h), binds the vertex attributes to the engine's vertex
// components and reports its parameters (GpuProgramParamsGLES.h).
//
// Construction never fails loudly: a program that cannot be built stays
// marked not supported (IsSupported false) after one console note. Built,
// applied and destroyed on the thread that owns the GL context.
#include <string>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
#include "Runtime/GfxDevice/opengles/UniformCacheGLES.h"

class ChannelAssigns;
class GpuProgramParameters;
class PropertyNamesSet;

class GlslGpuProgramGLES : public GpuProgram
{
public:
    enum { kImplTypeGLES = 6 };
    // Shader slots: 0 unused, then vertex, fragment, geometry, hull, domain.
    enum Stage { kStageNone = 0, kStageVertex, kStageFragment, kStageGeometry, kStageHull, kStageDomain, kStageCount };
    // The name a slot holds after its stage failed to compile.
    static constexpr GLuint kFailedShader = 0xFFFFFFFFu;

    GlslGpuProgramGLES(ShaderGpuProgramType type, const dynamic_array<uint8_t>& code, CreateGpuProgramOutput& output);
    ~GlslGpuProgramGLES() override;

    bool Create(ShaderGpuProgramType type, const dynamic_array<uint8_t>& code, ChannelAssigns& channels);
    bool CompileProgram(const std::string& vertex, const std::string& fragment, const std::string& geometry,
        const std::string& hull, const std::string& domain, ChannelAssigns& channels);

    // Program-binary cache (ShaderCacheGLES.cpp). Load binds the attributes
    // from the vertex source as a build from source does.
    bool LoadFromBinaryShaderCache(const std::string& vertexSource, ChannelAssigns& channels, const char* path);
    bool StoreInBinaryShaderCache(const char* path);

    // Reflection and application (GpuProgramParamsGLES.cpp).
    void FillParams(GLuint program, GpuProgramParameters& params, PropertyNamesSet* names);
    void ApplyGpuProgramGLES(const GpuProgramParameters& params, const uint8_t* buffer);

    GLuint GetGLProgram() const { return m_Program; }
    GLuint GetShader(Stage stage) const { return m_Shaders[stage]; }
    bool HasStage(Stage stage) const { return m_StagePresent[stage]; }
    bool UsesTessellation() const { return m_StagePresent[kStageHull] || m_StagePresent[kStageDomain]; }
    GfxPrimitiveType GetGeometryInputTopology() const { return m_GeometryInputTopology; }
    int GetPatchVertices() const { return m_PatchVertices; }
    bool WasLoadedFromCache() const { return m_LoadedFromCache; }
    UniformCacheGLES& GetUniformCache() { return m_UniformCache; }

    // "#define clamp(a, b, c) min(max(a, b), c)\n" after the directive header.
    static void InsertDefineAfterVersion(std::string& source);
    // The header: leading white space and "#ver..."/"#ext..." lines; rest: the remainder.
    static void SplitVersionHeader(const std::string& text, std::string& header, std::string& rest);
    // Binds every vertex attribute named in the vertex source; false (with
    // the error) when one needs a location the GPU lacks.
    static bool BindVertexAttributes(const std::string& vertexSource, ChannelAssigns& channels, GLuint program);

private:
    GLuint CreateFragmentShader(const std::string& source, bool lodWorkaround);
    bool FinishLinkedProgram(const std::string& geometry, const std::string& hull, const std::string& domain);

    UniformCacheGLES m_UniformCache;
    GLuint m_Shaders[kStageCount] = { 0, 0, 0, 0, 0, 0 };
    bool m_StagePresent[kStageCount] = { false, false, false, false, false, false };
    GLuint m_Program = 0;
    GfxPrimitiveType m_GeometryInputTopology = kPrimitiveTriangles;
    int m_PatchVertices = 0;
    ShaderGpuProgramType m_Type = 0;
    bool m_LoadedFromCache = false;
};

// The device's program maker: a GlslGpuProgramGLES for every GLSL type.
GpuProgram* CreateGlslGpuProgramGLES(ShaderGpuProgramType type, const dynamic_array<uint8_t>& code, CreateGpuProgramOutput& output);
