#pragma once
// One alternative implementation of a shader: an ordered list of passes with
// its tags, level of detail and the flags derived from its passes (which
// render paths it serves, its shadow caster). PostLoad derives them;
// IsSubShaderSupported drops passes the device cannot run.
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"

typedef std::vector<PPtr<Shader> > ShaderDependencies;

namespace Prismel
{
struct ParserSubShader;

enum { kRenderPathKindCount = 6 };
// The most passes one sub-shader may have (pass indices are 8-bit in the render loops).
enum { kMaxPassesPerSubShader = 255 };

// Shared by reference: a shader falling back to another lists the same
// sub-shaders, each holding one reference (Retain, Release; main thread).
class SubShader
{
public:
    SubShader() = default;
    SubShader& operator=(const SubShader&) = delete;

    void Retain() { m_RefCount++; }
    // Deletes the sub-shader with its last reference.
    void Release();
    // Listed by more than one shader (a fallback's, or one falling back to it).
    bool IsShared() const { return m_RefCount > 1; }
    // A sub-shader of one reference with everything of this one, holding
    // one more reference to each of its passes.
    SubShader* CopySharingPasses() const;

    void PostLoad();
    bool IsSubShaderSupported();
    // Appends every pass named exactly name, with one reference each.
    void FindNamedPasses(const std::string& name, std::vector<Pass*>& out) const;
    // Null when a use-pass of it resolves to nothing.
    static SubShader* CreateFromParsedSubShader(const ParserSubShader& parsed, ShaderDependencies& dependencies, bool baked,
        ShaderErrors& errors, const Shader* shader);

    // Takes over the caller's reference.
    void AddPass(Pass* pass) { m_Passes.push_back(pass); }
    int GetValidPassCount() const { return static_cast<int>(m_Passes.size()); }
    Pass* GetPass(int index) const { return m_Passes[index]; }
    ShaderTagMap& GetTags() { return m_Tags; }
    const ShaderTagMap& GetTags() const { return m_Tags; }
    int GetTag(int tag) const;
    int GetLOD() const { return m_LOD; }
    void SetLOD(int lod) { m_LOD = lod; }
    uint32_t GetPathMask() const { return m_PathMask; }
    bool GetHasForwardAddPass() const { return m_HasForwardAdd; }
    bool GetForwardBaseOnlyDirectional() const { return m_ForwardBaseOnlyDirectional; }
    bool GetForwardAddFullShadows() const { return m_ForwardAddFullShadows; }
    bool GetHasLitPasses() const { return m_HasLitPasses; }
    // Whether a pass is given the object's own lights (vertex, forward base
    // or forward add): the others read no per-object lighting, so the forward
    // loop neither culls lights for them nor builds their light blocks.
    bool GetReadsObjectLights() const { return m_ReadsObjectLights; }
    bool GetCastsShadows() const { return m_CastsShadows; }
    int GetShadowCasterPassIndex() const { return m_ShadowCasterPass; }
    int GetRenderQueue() const { return m_RenderQueue; }

    // Through Release only.
    ~SubShader();

private:
    // Through CopySharingPasses only, which takes the references.
    SubShader(const SubShader&) = default;
    int FindShadowCasterPass() const;
    int m_RefCount = 1;

    std::vector<Pass*> m_Passes;
    ShaderTagMap m_Tags;
    int m_LOD = 0;
    uint32_t m_PathMask = 0;
    bool m_HasForwardAdd = false;
    bool m_ForwardBaseOnlyDirectional = false;
    bool m_ForwardAddFullShadows = false;
    bool m_HasLitPasses = false;
    bool m_ReadsObjectLights = false;
    bool m_CastsShadows = true;
    int m_ShadowCasterPass = -1;
    int m_RenderQueue = -1;
};
}
