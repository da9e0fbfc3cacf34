/*
 * Turns a pass's tags into a light mode and option bits, decides whether the device can run the
 * pass, and applies it for drawing. The tags come first: SetupPassOptions looks them up and leaves
 * the derived values in members. At draw time ApplyPass either hands a normal pass to its
 * ShaderState or performs the screen grab. ComputePassValuesHash visits the same programs without
 * applying anything and condenses the keywords and property values into one number.
 */
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include <cctype>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/GrabPasses.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/MurmurHash.h"
#include "Runtime/Utilities/Word.h"

namespace Prismel
{
// Indexed by PassLightMode, so the order must follow that enum: SetupPassOptions stores the index
// it finds here as the light mode.
const char* const kPassLightModeTypeNames[kPassLightModeCount] = {
    "ALWAYS", "VERTEX", "VERTEXLM", "VERTEXLMRGBM", "FORWARDBASE", "FORWARDADD", "PREPASSBASE", "PREPASSFINAL", "SHADOWCASTER",
    "SHADOWCOLLECTOR", "DEFERRED", "META", "MOTIONVECTORS",
};

int GetLightModePathKind(int lightMode)
{
    // One entry per light mode, in enum order. FORWARDBASE and FORWARDADD (4 and 5) share kind 2,
    // while ALWAYS, the two shadow modes and META (0, 8, 9, 11) give -1, as does an index outside
    // the table.
    static const int kKinds[kPassLightModeCount] = { -1, 0, 1, 1, 2, 2, 3, 3, -1, -1, 4, -1, 5 };
    return lightMode >= 0 && lightMode < kPassLightModeCount ? kKinds[lightMode] : -1;
}

namespace
{
    std::string Upper(const char* text)
    {
        std::string s = text;
        // toupper is undefined for negative values other than EOF, so each char has to pass
        // through unsigned char first.
        for (char& c : s)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    }
    enum : uint32_t { kPassHashSeed = 0x9747B28Cu };
}

Pass::Pass(PassType type) : m_Type(type)
{
}

Pass::~Pass()
{
}

void Pass::Release()
{
    // The count starts at 1 for the creator, so the last Release deletes the pass and the caller
    // must not touch it afterwards.
    if (--m_RefCount == 0)
    {
        Pass* self = this;
        KORVI_DELETE(self, kMemShader);
    }
}

int Pass::GetTag(int tag) const
{
    auto it = m_Tags.find(tag);
    return it == m_Tags.end() ? -1 : it->second;
}

bool Pass::IsShadowCasterPass() const
{
    const int mode = GetTag(shadertag::kLightMode);
    return mode != -1 && StrICmp(shadertag::GetShaderTagName(mode), kPassLightModeTypeNames[kLightModeShadowCaster]) == 0;
}

// Needs the tags filled in beforehand, and must run again if they change. Both results are reset
// first, so a removed tag leaves no old mode or bit behind.
void Pass::SetupPassOptions()
{
    m_LightMode = 0;
    const int mode = GetTag(shadertag::kLightMode);
    if (mode != -1)
    {
        const char* name = shadertag::GetShaderTagName(mode);
        int found = -1;
        for (int i = 0; i < kPassLightModeCount && found < 0; i++)
            if (StrICmp(name, kPassLightModeTypeNames[i]) == 0)
                found = i;
        // An unknown name is reported but does not reject the pass: it falls back to 0, the same
        // as having no LightMode tag. "ForwardAdd" matches at i = 5, which ends the loop.
        if (found < 0)
            ErrorString((std::string("Invalid lightMode: ") + name).c_str());
        m_LightMode = found < 0 ? 0 : found;
    }
    m_Options = 0;
    const int options = GetTag(shadertag::kRequireOptions);
    // Searching for a substring of the upper-cased value lets one tag carry several options, in
    // any letter case and with any separator.
    if (options != -1 && Upper(shadertag::GetShaderTagName(options)).find("SOFTVEGETATION") != std::string::npos)
        m_Options |= kOptionSoftVegetation;
    const int flags = GetTag(shadertag::kPassFlags);
    if (flags != -1 && Upper(shadertag::GetShaderTagName(flags)).find("ONLYDIRECTIONAL") != std::string::npos)
        m_Options |= kOptionOnlyDirectional;
}

bool Pass::IsPassSupported() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The null device accepts a grab pass whatever the caps say.
    if (m_Type == kPassGrab)
        return caps.SupportsNPOTRenderTextures() || IsNullGfxDeviceCurrent();
    if (m_Type == kPassUse)
        return false;
    if (m_State.GetProgram(kShaderVertex) == nullptr)
    {
        printf_console("WARNING: Shader ");
        printf_console("Unsupported: '%s' - Pass '%s' has no vertex shader\n", LastParsedShaderName().c_str(), m_Name.c_str());
        return false;
    }
    if (m_State.GetProgram(kShaderFragment) == nullptr)
    {
        printf_console("WARNING: Shader ");
        printf_console("Unsupported: '%s' - Pass '%s' has no fragment shader\n", LastParsedShaderName().c_str(), m_Name.c_str());
        return false;
    }
    return m_State.IsShaderStateSupported();
}

namespace
{
    ApplyPassObserver s_ApplyPassObserver = nullptr;
}

void SetApplyPassObserver(ApplyPassObserver observer)
{
    s_ApplyPassObserver = observer;
}

const ChannelAssigns* Pass::ApplyPass(uint32_t stateKey, const ShaderPropertySheet* properties, ShaderPassContext& context,
    const Shader* shader, int passIndex, GrabPasses* grabPasses, SubPrograms* out)
{
    // The observer runs before the state or the grab is applied, so it sees the context as the
    // caller passed it.
    if (s_ApplyPassObserver != nullptr)
        s_ApplyPassObserver(*this, context, shader, passIndex);
    GfxDevice& device = GetGfxDevice();
    device.AddSetPassStat();
    device.SetNextShaderInfo(shader != nullptr ? shader->GetInstanceID() : 0, passIndex);
    if (m_Type == kPassNormal)
        return m_State.ApplyShaderState(stateKey, properties, context, shader, this, out);
    if (m_Type == kPassGrab)
    {
        if (grabPasses != nullptr)
            GrabPasses::ApplyGrabPass(m_GrabTextureName, context, *grabPasses);
        else
            GrabPasses::ApplyGrabPassMainThread(m_GrabTextureName, context);
    }
    // Grab and use passes draw nothing themselves.
    if (out != nullptr)
        *out = SubPrograms();
    // Having reset out above, a grab pass leaves the caller with no programs and no channels,
    // rather than those of an earlier pass.
    return nullptr;
}

uint32_t Pass::ComputePassValuesHash(const ShaderKeywordSet& keywords, const ShaderPropertySheet* properties, const ShaderPassContext& context,
    const Shader* shader)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // On a 64-bit platform this keeps the low half of the address, so the hash has meaning only
    // within one run and while the pass lives.
    const uint32_t identity = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    bytes.resize_uninitialized(4 + sizeof(uint32_t) * ShaderKeywordSet::kWordCount);
    memcpy(bytes.data(), &identity, 4);
    memcpy(bytes.data() + 4, keywords.GetWords(), sizeof(uint32_t) * ShaderKeywordSet::kWordCount);
    for (int stage = 0; stage < kShaderTypeCount; stage++)
    {
        Program* program = m_State.GetProgram(stage);
        if (program == nullptr)
            continue;
        ShaderSnippetResult result;
        SubProgram* sub = program->GetMatchingSubProgram(shader, this, keywords, nullptr, result);
        if (sub != nullptr && sub->GetParams() != nullptr)
            sub->GetParams()->PrepareValues(properties, &context.properties, bytes);
    }
    return MurmurHash2A(bytes.data(), bytes.size(), kPassHashSeed);
}
}
