#pragma once
// The runtime form of one shader: its sub-shaders (best first), then those of
// its fallback; which one is active under the level-of-detail limit, which
// serves each render path, the render queue and the tag-driven flags. Built
// from the parsed model (ParseShader.h), owned by its Shader asset (or shared
// as the error shader's).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "Runtime/Shaders/ShaderImpl/SubShader.h"

class ShaderErrors;
struct MemLabelId;

namespace Prismel
{
struct ParserShader;

// How deep shaders may name one another through fallbacks and used passes:
// a shader named deeper counts as missing (stored data may chain thousands).
enum { kMaxShaderNesting = 32 };

// Queue names with an optional signed offset ("Geometry+1"); false leaves queue unchanged.
bool ParseQueueAndOffset(const char* text, int& queue);

class IntShader
{
public:
    enum { kDefaultRenderQueue = 2000 };
    enum BatchingMode { kBatchingAllowed = 0, kBatchingDisabled = 1, kBatchingDisabledWhenLodFading = 2 };

    IntShader();
    IntShader(const IntShader&) = delete;
    IntShader& operator=(const IntShader&) = delete;
    ~IntShader();

    static IntShader* CreateFromParsedShader(const ParserShader& parsed, ShaderDependencies& dependencies, bool baked, ShaderErrors& errors,
        const Shader* shader);

    void PostLoad();
    void SetMaximumShaderLOD(int lod);
    int GetMaximumShaderLOD() const { return m_MaximumLOD; }
    int GetRenderQueue(int subShaderIndex) const;
    int GetRenderQueue() const { return m_RenderQueue; }
    int GetTag(int tagId, bool activeOnly) const;
    // The shader name declared for the dependency, or null.
    const std::string* GetDependency(const std::string& name) const;
    ShaderPropertySheet* CreatePropertySheet(const MemLabelId& label) const;
    void RemoveUnsupportedSubShaders();
    void DeleteUnsupportedSubShaders();
    void LinkShader(ShaderDependencies& dependencies, bool baked, ShaderErrors& errors);
    void ResolveFallback(const ParserShader& parsed, const Shader* shader, ShaderDependencies& dependencies, bool baked, ShaderErrors& errors);
    void CreateStateBlocksForKey(uint32_t key, const ShaderPropertySheet* local, const ShaderPropertySheet* global);

    int GetSubShaderCount() const { return static_cast<int>(m_SubShaders.size()); }
    SubShader& GetSubShader(int index) const { return *m_SubShaders[index]; }
    // Takes ownership.
    void AddSubShader(SubShader* sub) { m_SubShaders.push_back(sub); }
    int GetActiveSubShaderIndex() const { return m_ActiveSubShader; }
    SubShader& GetActiveSubShader() const { return *m_SubShaders[m_ActiveSubShader]; }
    int GetPathSubShader(int kind) const { return m_PathSubShader[kind]; }
    bool GetIgnoreProjector() const { return m_IgnoreProjector; }
    int GetDisableBatching() const { return m_DisableBatching; }
    bool GetAnySubShaderHasLitPasses() const { return m_AnyHasLitPasses; }
    const std::vector<int32_t>& GetPropsAffectingStateBlocks() const { return m_StateProps; }
    // False when no state block and no shadow-caster pass of any sub-shader
    // reads the name, so writing it cannot change a material's hashes. A
    // filter: true may be a false alarm (and is the answer before PostLoad).
    // Passes learn names as their variants compile, so a filter built before
    // a compile that taught one a name is built again first (main thread).
    bool MayAffectMaterialHashes(FastPropertyName name) const
    {
        if (m_HashFilterBuilt && m_HashFilterEpoch != GetCompiledPropertyNamesEpoch())
            BuildHashPropertyFilter();
        return (m_HashPropertyFilter >> HashFilterBit(name.index)) & 1u;
    }
    const ShaderPropertySheet* GetDefaultProperties() const { return m_DefaultProperties; }
    // Takes over the caller's reference.
    void SetDefaultProperties(ShaderPropertySheet* sheet);
    std::vector<std::pair<std::string, std::string> >& GetDependencyNames() { return m_DependencyNames; }
    const std::string& GetFallbackName() const { return m_FallbackName; }
    void SetFallbackName(const std::string& name) { m_FallbackName = name; }
    void SetCustomEditorName(const std::string& name) { m_CustomEditorName = name; }
    const std::string& GetCustomEditorName() const { return m_CustomEditorName; }
    size_t GetRemovedSubShaderCount() const { return m_RemovedSubShaders.size(); }

private:
    std::vector<SubShader*> m_SubShaders;
    std::vector<SubShader*> m_RemovedSubShaders;
    int m_PathSubShader[kRenderPathKindCount] = { -1, -1, -1, -1, -1, -1 };
    int m_ActiveSubShader = 0;
    // Fallback links below this shader whose sub-shaders it lists.
    int m_FallbackDepth = 0;
    int m_RenderQueue = kDefaultRenderQueue;
    int m_MaximumLOD = -1;
    bool m_IgnoreProjector = false;
    int m_DisableBatching = kBatchingAllowed;
    bool m_AnyHasLitPasses = false;
    std::vector<int32_t> m_StateProps;
    static unsigned HashFilterBit(int32_t nameIndex) { return (static_cast<uint32_t>(nameIndex) * 0x9E3779B1u) >> 26; }
    void BuildHashPropertyFilter() const;
    // One bit per 64th of the name hashes; all set until PostLoad builds it,
    // and built again when a compile taught a pass new names since.
    mutable uint64_t m_HashPropertyFilter = ~0ull;
    mutable uint32_t m_HashFilterEpoch = 0;
    bool m_HashFilterBuilt = false;
    ShaderPropertySheet* m_DefaultProperties = nullptr;
    std::vector<std::pair<std::string, std::string> > m_DependencyNames;
    std::string m_FallbackName;
    std::string m_CustomEditorName;
};
}
