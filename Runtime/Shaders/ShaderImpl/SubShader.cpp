/*
 * Turns a sub-shader's pass list into the flags, shadow caster index and render queue that its
 * getters return, and drops passes that the device cannot run. The pass list holds one reference
 * per entry, so each path that copies, hands out or erases a pass pointer pairs it with a Retain
 * or Release. Tag values are compared by their registered names, so the tag registry must exist
 * while these methods run.
 */
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include <set>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace Prismel
{
namespace
{
    bool TagValueIs(int valueId, const char* text)
    {
        return valueId != -1 && StrICmp(shadertag::GetShaderTagName(valueId), text) == 0;
    }
}

SubShader::~SubShader()
{
    for (Pass* p : m_Passes)
        p->Release();
}

int SubShader::GetTag(int tag) const
{
    auto it = m_Tags.find(tag);
    return it == m_Tags.end() ? -1 : it->second;
}

// Goes by the LightMode tag, not the derived mode; with several casters the first in list order
// wins.
int SubShader::FindShadowCasterPass() const
{
    for (size_t i = 0; i < m_Passes.size(); i++)
        if (TagValueIs(m_Passes[i]->GetTag(shadertag::kLightMode), "SHADOWCASTER"))
            return static_cast<int>(i);
    return -1;
}

void SubShader::PostLoad()
{
    m_PathMask = 0;
    m_HasForwardAdd = m_ForwardBaseOnlyDirectional = m_ForwardAddFullShadows = m_HasLitPasses = m_ReadsObjectLights = false;
    bool sawAlways = false;
    for (Pass* p : m_Passes)
    {
        const int mode = p->GetLightMode();
        const int kind = GetLightModePathKind(mode);
        if (kind >= 0)
            m_PathMask |= 1u << kind;
        // Tests the mask gathered so far, so one pass of kind 0, 2 or 3 is enough. The fallback
        // mask set after the loop does not count here.
        if (m_PathMask & ((1u << 0) | (1u << 2) | (1u << 3)))
            m_HasLitPasses = true;
        if (mode == kLightModeForwardAdd)
        {
            m_HasForwardAdd = true;
            if (p->GetState().GetSupportsFullForwardShadows() || p->GetTag(shadertag::kShadowSupport) != -1)
                m_ForwardAddFullShadows = true;
        }
        if (mode == kLightModeForwardBase && (p->GetPassOptions() & Pass::kOptionOnlyDirectional))
            m_ForwardBaseOnlyDirectional = true;
        if (mode == kLightModeAlways)
            sawAlways = true;
        if (mode == kLightModeVertex || mode == kLightModeVertexLM || mode == kLightModeVertexLMRGBM || mode == kLightModeForwardBase ||
            mode == kLightModeForwardAdd)
            m_ReadsObjectLights = true;
    }
    // With no pass tied to a path, a pass of mode Always makes the sub-shader serve kinds 0 and 2,
    // giving mask 5.
    if (m_PathMask == 0 && sawAlways)
        m_PathMask = (1u << 0) | (1u << 2);
    m_ShadowCasterPass = FindShadowCasterPass();
    // Only ever cleared here, so a second call does not turn shadow casting back on.
    if (TagValueIs(GetTag(shadertag::kForceNoShadowCasting), "true"))
        m_CastsShadows = false;
    m_RenderQueue = -1;
    const int queue = GetTag(shadertag::kQueue);
    if (queue != -1 && !ParseQueueAndOffset(shadertag::GetShaderTagName(queue), m_RenderQueue))
        ErrorString((std::string("Undefined Queue: '") + shadertag::GetShaderTagName(queue) + "'").c_str());
}

// Changes the pass list even when it returns false: passes released before an early return stay
// removed.
bool SubShader::IsSubShaderSupported()
{
    std::set<int> removedModes, removedKinds;
    for (size_t i = 0; i < m_Passes.size();)
    {
        Pass* p = m_Passes[i];
        p->SetupPassOptions();
        if (p->IsPassSupported())
        {
            i++;
            continue;
        }
        // An unsupported pass that is untagged or vertex-lit rejects the whole sub-shader; other
        // modes lose just their passes.
        const int modeTag = p->GetTag(shadertag::kLightMode);
        if (modeTag == -1 || modeTag == shadertag::kVertex || modeTag == shadertag::kVertexLM || modeTag == shadertag::kVertexLMRGBM)
            return false;
        removedModes.insert(p->GetLightMode());
        const int kind = GetLightModePathKind(p->GetLightMode());
        if (kind >= 0)
            removedKinds.insert(kind);
        p->Release();
        // The next pass slides into slot i, so i must not advance.
        m_Passes.erase(m_Passes.begin() + i);
    }
    // Removes supported passes that share a mode or path kind with a dropped one, so no path is
    // left half served. Modes of kind -1 match by mode alone.
    if (!removedModes.empty())
    {
        for (size_t i = 0; i < m_Passes.size();)
        {
            Pass* p = m_Passes[i];
            const int kind = GetLightModePathKind(p->GetLightMode());
            if (removedModes.count(p->GetLightMode()) || (kind >= 0 && removedKinds.count(kind)))
            {
                p->Release();
                m_Passes.erase(m_Passes.begin() + i);
            }
            else
                i++;
        }
        // Erasing shifts indices: a caster at 2 moves to 1 once pass 0 is gone.
        if (m_ShadowCasterPass != -1)
            m_ShadowCasterPass = FindShadowCasterPass();
    }
    if (!m_Passes.empty())
        return true;
    printf_console("WARNING: Shader ");
    printf_console("Unsupported: '%s' - All passes removed\n", LastParsedShaderName().c_str());
    return false;
}

void SubShader::FindNamedPasses(const std::string& name, std::vector<Pass*>& out) const
{
    for (Pass* p : m_Passes)
        if (p->GetName() == name)
        {
            p->Retain();
            out.push_back(p);
        }
}

SubShader* SubShader::CopySharingPasses() const
{
    SubShader* copy = KORVI_NEW(SubShader, kMemShader)(*this);
    // The member-wise copy also took the source's count and raw pass pointers; without this reset
    // and the Retain calls, both destructors would release the same references.
    copy->m_RefCount = 1;
    for (Pass* p : copy->m_Passes)
        p->Retain();
    return copy;
}

void SubShader::Release()
{
    if (--m_RefCount == 0)
    {
        SubShader* self = this;
        KORVI_DELETE(self, kMemShader);
    }
}
}
