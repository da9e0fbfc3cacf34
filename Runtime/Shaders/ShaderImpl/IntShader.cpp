#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace Prismel
{
// Matches the start of the text without regard to case, then reads the rest as a decimal offset:
// "Geometry+1" gives 2001, "Transparent-100" gives 2900. A known name followed by something that
// is not a number, such as "GeometryLast", is refused; text after the digits is ignored. text must
// not be null.
bool ParseQueueAndOffset(const char* text, int& queue)
{
    static const struct { const char* name; int value; } kQueues[] = {
        { "BACKGROUND", 1000 }, { "GEOMETRY", 2000 }, { "ALPHATEST", 2450 }, { "TRANSPARENT", 3000 }, { "OVERLAY", 4000 },
    };
    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const auto& q : kQueues)
    {
        const size_t n = strlen(q.name);
        if (upper.compare(0, n, q.name) != 0)
            continue;
        if (upper.size() == n)
        {
            queue = q.value;
            return true;
        }
        const char* rest = upper.c_str() + n;
        char* endp = nullptr;
        const long offset = strtol(rest, &endp, 10);
        if (endp == rest)
            continue;
        // Clamped before adding, so that a huge number in the text cannot overflow the sum or the
        // narrowing to int.
        const long sum = static_cast<long>(q.value) + std::max(-1000000L, std::min(offset, 1000000L));
        queue = static_cast<int>(sum);
        return true;
    }
    return false;
}

// A new runtime shader may stand where a freed one was (same address, other
// filter), so its making and freeing both move the filter generation.
IntShader::IntShader()
{
    BumpHashFilterGeneration();
}

// Gives up this shader's references only; a sub-shader taken from a fallback lives on while the
// fallback still holds it.
IntShader::~IntShader()
{
    BumpHashFilterGeneration();
    if (m_DefaultProperties != nullptr)
        m_DefaultProperties->Release();
    for (SubShader* s : m_RemovedSubShaders)
        s->Release();
    for (SubShader* s : m_SubShaders)
        s->Release();
}

void IntShader::SetDefaultProperties(ShaderPropertySheet* sheet)
{
    if (m_DefaultProperties != nullptr)
        m_DefaultProperties->Release();
    m_DefaultProperties = sheet;
}

// A name sets one of 64 bits, chosen by the top six bits of a multiplicative hash, so two names
// may share a bit. Const because MayAffectMaterialHashes calls it to refresh the mutable filter.
// The state names come from LinkShader, which therefore has to run first.
void IntShader::BuildHashPropertyFilter() const
{
    // Read first: a compile meanwhile leaves the filter marked out of date.
    m_HashFilterEpoch = GetCompiledPropertyNamesEpoch();
    BumpHashFilterGeneration();
    // Every sub-shader's casters, not only the active one's: the filter then
    // holds across level-of-detail changes and sub-shader removals.
    m_HashPropertyFilter = 0;
    for (int32_t name : m_StateProps)
        m_HashPropertyFilter |= 1ull << HashFilterBit(name);
    for (const SubShader* s : m_SubShaders)
        for (int i = 0; i < s->GetValidPassCount(); i++)
        {
            const Pass* pass = s->GetPass(i);
            if (i != s->GetShadowCasterPassIndex() && !pass->IsShadowCasterPass())
                continue;
            for (uint32_t name : pass->GetPropertyNames().names())
                m_HashPropertyFilter |= 1ull << HashFilterBit(static_cast<int32_t>(name));
        }
}

void IntShader::PostLoad()
{
    m_AnyHasLitPasses = false;
    for (SubShader* s : m_SubShaders)
    {
        s->PostLoad();
        m_AnyHasLitPasses |= s->GetHasLitPasses();
    }
    BuildHashPropertyFilter();
    m_HashFilterBuilt = true;
    const int limit = m_MaximumLOD == -1 ? g_GlobalMaximumShaderLOD : m_MaximumLOD;
    // The list is ordered best first, so the first usable entry wins. When none qualifies, index 0
    // stays, even if that entry has no valid pass or exceeds the limit.
    m_ActiveSubShader = 0;
    for (size_t i = 0; i < m_SubShaders.size(); i++)
        if (m_SubShaders[i]->GetValidPassCount() > 0 && m_SubShaders[i]->GetLOD() <= limit)
        {
            m_ActiveSubShader = static_cast<int>(i);
            break;
        }
    for (int kind = 0; kind < kRenderPathKindCount; kind++)
    {
        m_PathSubShader[kind] = -1;
        for (size_t i = 0; i < m_SubShaders.size(); i++)
        {
            const SubShader& s = *m_SubShaders[i];
            if (s.GetValidPassCount() > 0 && s.GetLOD() <= limit && (s.GetPathMask() & (1u << kind)))
            {
                m_PathSubShader[kind] = static_cast<int>(i);
                break;
            }
        }
    }
    // A path other than 1 loses its sub-shader when a lower-numbered path has one nearer the front
    // of the list. With choices 2, 0, 1 for paths 0, 1, 2, path 2 is cleared because path 1 holds
    // entry 0. Path 1 itself is exempt but still counts against later paths.
    for (int kind = 0; kind < kRenderPathKindCount; kind++)
    {
        if (kind == 1 || m_PathSubShader[kind] == -1)
            continue;
        for (int earlier = 0; earlier < kind; earlier++)
            if (m_PathSubShader[earlier] != -1 && m_PathSubShader[earlier] < m_PathSubShader[kind])
            {
                m_PathSubShader[kind] = -1;
                break;
            }
    }
    // Looked up each time: the registry may be rebuilt between runs of the shader system.
    const int kDisableBatching = shadertag::GetShaderTagID("DisableBatching");
    const int kLodFading = shadertag::GetShaderTagID("LodFading");
    m_RenderQueue = kDefaultRenderQueue;
    m_IgnoreProjector = false;
    m_DisableBatching = kBatchingAllowed;
    if (m_SubShaders.empty())
        return;
    const SubShader& active = GetActiveSubShader();
    const int queue = active.GetTag(shadertag::kQueue);
    if (queue != -1 && !ParseQueueAndOffset(shadertag::GetShaderTagName(queue), m_RenderQueue))
    {
        ErrorString((std::string("Undefined Queue: '") + shadertag::GetShaderTagName(queue) + "'").c_str());
        m_RenderQueue = kDefaultRenderQueue;
    }
    m_IgnoreProjector = active.GetTag(shadertag::kIgnoreProjector) == shadertag::kTrue;
    const int batching = active.GetTag(kDisableBatching);
    if (batching == shadertag::kTrue)
        m_DisableBatching = kBatchingDisabled;
    else if (batching == kLodFading)
        m_DisableBatching = kBatchingDisabledWhenLodFading;
}

// PostLoad is rerun because the active sub-shader, path choices, queue and flags all depend on the
// limit. A limit of -1 hands the choice back to the global one.
void IntShader::SetMaximumShaderLOD(int lod)
{
    if (lod == m_MaximumLOD)
        return;
    m_MaximumLOD = lod;
    PostLoad();
}

// An index out of range, or a sub-shader without a queue of its own, gets the queue that PostLoad
// took from the active sub-shader.
int IntShader::GetRenderQueue(int subShaderIndex) const
{
    if (subShaderIndex < 0 || subShaderIndex >= GetSubShaderCount())
        return m_RenderQueue;
    const int q = m_SubShaders[subShaderIndex]->GetRenderQueue();
    return q == -1 ? m_RenderQueue : q;
}

// Without activeOnly the first sub-shader that has the tag answers, so the shader's own come
// before those of its fallback. -1 means not found.
int IntShader::GetTag(int tagId, bool activeOnly) const
{
    if (m_SubShaders.empty())
        return -1;
    if (activeOnly)
        return GetActiveSubShader().GetTag(tagId);
    for (const SubShader* s : m_SubShaders)
    {
        const int v = s->GetTag(tagId);
        if (v != -1)
            return v;
    }
    return -1;
}

const std::string* IntShader::GetDependency(const std::string& name) const
{
    for (const auto& d : m_DependencyNames)
        if (d.first == name)
            return &d.second;
    return nullptr;
}

ShaderPropertySheet* IntShader::CreatePropertySheet(const MemLabelId& label) const
{
    return m_DefaultProperties != nullptr ? new ShaderPropertySheet(label, *m_DefaultProperties) : new ShaderPropertySheet(label);
}

void IntShader::RemoveUnsupportedSubShaders()
{
    for (size_t i = m_SubShaders.size(); i-- > 0;)
    {
        SubShader* sub = m_SubShaders[i];
        if (sub->IsShared())
        {
            // The check drops passes in place, and another shader lists this
            // sub-shader too: that one keeps it whole (it finds out on its
            // own draws), this one goes on with a copy of what runs here.
            SubShader* own = sub->CopySharingPasses();
            const bool supported = own->IsSubShaderSupported();
            if (supported && own->GetValidPassCount() == sub->GetValidPassCount())
            {
                own->Release();
                continue;
            }
            sub->Release();
            m_SubShaders[i] = sub = own;
            if (supported)
                continue;
        }
        else if (sub->IsSubShaderSupported())
            continue;
        m_RemovedSubShaders.push_back(sub);
        m_SubShaders.erase(m_SubShaders.begin() + i);
    }
    if (m_ActiveSubShader >= GetSubShaderCount())
        m_ActiveSubShader = 0;
}

void IntShader::DeleteUnsupportedSubShaders()
{
    RemoveUnsupportedSubShaders();
    for (SubShader* s : m_RemovedSubShaders)
        s->Release();
    m_RemovedSubShaders.clear();
}

// Runs after ResolveFallback, so that the fallback's passes are checked and contribute names too.
// A dependency that is not found is only logged. Unsupported sub-shaders go first, which keeps
// their names out of m_StateProps.
void IntShader::LinkShader(ShaderDependencies& dependencies, bool baked, ShaderErrors& errors)
{
    (void)errors;
    for (const auto& d : m_DependencyNames)
        if (FindPrismelShader(d.second, dependencies, baked) == nullptr)
            printf_console("Shader '%s': dependency '%s' shader '%s' not found\n", LastParsedShaderName().c_str(), d.first.c_str(), d.second.c_str());
    DeleteUnsupportedSubShaders();
    for (SubShader* s : m_SubShaders)
        for (int i = 0; i < s->GetValidPassCount(); i++)
            s->GetPass(i)->GetState().FindPropsAffectingStateBlocks(m_DefaultProperties, m_StateProps);
}

// A fallback that is missing, not ready or too deep is logged and leaves the shader with its own
// sub-shaders. Otherwise the depth is one more than the fallback's: a shader without a fallback
// has 0, one falling back to it 1, and one that has reached 32 can no longer serve as a fallback.
void IntShader::ResolveFallback(const ParserShader& parsed, const Shader* shader, ShaderDependencies& dependencies, bool baked, ShaderErrors& errors)
{
    (void)parsed;
    (void)shader;
    (void)errors;
    if (m_FallbackName.empty())
        return;
    Shader* fallback = FindPrismelShader(m_FallbackName, dependencies, baked);
    if (fallback == nullptr)
    {
        printf_console("Shader '%s': fallback shader '%s' not found\n", LastParsedShaderName().c_str(), m_FallbackName.c_str());
        return;
    }
    const IntShader* runtime = fallback->GetRuntimeShader();
    // A fallback still waiting for its parse (one this parse leads back to,
    // or one named past the nesting bound) has nothing to give.
    if (runtime == nullptr || runtime == this || fallback->GetNeedsParsing())
    {
        printf_console("Shader '%s': failed to set fallback shader '%s'\n", LastParsedShaderName().c_str(), m_FallbackName.c_str());
        return;
    }
    // Each link takes every sub-shader of the chain below it, so a chain
    // is held to the nesting bound: what lies deeper is a missing fallback.
    if (runtime->m_FallbackDepth >= kMaxShaderNesting)
    {
        printf_console("Shader '%s': fallback shader '%s' falls back through more than %d shaders and is treated as missing\n",
            LastParsedShaderName().c_str(), m_FallbackName.c_str(), int(kMaxShaderNesting));
        return;
    }
    // The fallback's sub-shaders themselves, shared: nothing is copied per link.
    m_FallbackDepth = runtime->m_FallbackDepth + 1;
    for (int i = 0; i < runtime->GetSubShaderCount(); i++)
    {
        SubShader* shared = &runtime->GetSubShader(i);
        shared->Retain();
        m_SubShaders.push_back(shared);
    }
}

// Covers inactive sub-shaders too, so a later change of the level-of-detail limit finds their
// passes already given this key.
void IntShader::CreateStateBlocksForKey(uint32_t key, const ShaderPropertySheet* local, const ShaderPropertySheet* global)
{
    for (SubShader* s : m_SubShaders)
        for (int i = 0; i < s->GetValidPassCount(); i++)
            s->GetPass(i)->GetState().AddDeviceStates(key, local, global);
}
}
