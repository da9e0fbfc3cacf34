#pragma once
// Shaders described in code for render-loop tests: sub-shaders (tags, LOD)
// with passes of any light mode, pass options (soft vegetation, only
// directional), extra pass tags and states, and grab passes. The text goes
// through the real shader parser (ShaderObjectsTest::MakeShader), so the
// runtime shader is what a loaded shader would be. ApplyPassRecorder records
// every pass applied while it lives and tells a recording null device the
// keywords each pass was applied with, so the device's draw snapshots carry
// them. Test code only.
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderPassContext.h"

struct FakePass
{
    // A Prismel::PassLightMode (0-12).
    int lightMode = Prismel::kLightModeAlways;
    bool grab = false;
    // The texture a grab pass names (empty: the unnamed "_GrabTexture").
    std::string grabTexture;
    bool softVegetation = false;
    bool onlyDirectional = false;
    std::string name;
    // More tag pairs ("\"Queue\" = \"Transparent\"") and render states ("ZWrite Off").
    std::string extraTags;
    std::string state;
};

struct FakeSubShader
{
    std::vector<FakePass> passes;
    // Tag pairs of the sub-shader ("\"RenderType\" = \"Opaque\"").
    std::string tags;
    int lod = 0;
};

struct FakeShaderDesc
{
    std::string name = "Test/Fake";
    std::string properties;
    std::vector<FakeSubShader> subShaders;
    std::string fallback;
};

inline const char* FakeLightModeName(int lightMode)
{
    static const char* const kNames[Prismel::kPassLightModeCount] = { "Always", "Vertex", "VertexLM", "VertexLMRGBM", "ForwardBase", "ForwardAdd",
        "PrePassBase", "PrePassFinal", "ShadowCaster", "ShadowCollector", "Deferred", "Meta", "MotionVectors" };
    return lightMode >= 0 && lightMode < Prismel::kPassLightModeCount ? kNames[lightMode] : "Always";
}

// Programs the quiet test program factory accepts for every pass.
inline const char* FakeShaderPrograms()
{
    return "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } }";
}

inline std::string BuildFakeShaderText(const FakeShaderDesc& desc)
{
    std::string text = "Shader \"" + desc.name + "\" { Properties { " + desc.properties + " } ";
    for (const FakeSubShader& sub : desc.subShaders)
    {
        text += "SubShader { ";
        if (!sub.tags.empty())
            text += "Tags { " + sub.tags + " } ";
        if (sub.lod != 0)
            text += "LOD " + std::to_string(sub.lod) + " ";
        for (const FakePass& pass : sub.passes)
        {
            std::string tags = std::string("\"LightMode\" = \"") + FakeLightModeName(pass.lightMode) + "\" ";
            if (pass.softVegetation)
                tags += "\"RequireOptions\" = \"SoftVegetation\" ";
            if (pass.onlyDirectional)
                tags += "\"PassFlags\" = \"OnlyDirectional\" ";
            tags += pass.extraTags;
            const std::string name = pass.name.empty() ? std::string() : "Name \"" + pass.name + "\" ";
            if (pass.grab)
                text += "GrabPass { " + (pass.grabTexture.empty() ? std::string() : "\"" + pass.grabTexture + "\" ") + name + "Tags { " + tags + "} } ";
            else
                text += "Pass { " + name + "Tags { " + tags + "} " + pass.state + " " + FakeShaderPrograms() + " } ";
        }
        text += "} ";
    }
    if (!desc.fallback.empty())
        text += "Fallback \"" + desc.fallback + "\" ";
    return text + "}";
}

// One sub-shader of passes with these light modes.
inline FakeShaderDesc FakeShaderWithLightModes(const std::string& name, const std::vector<int>& lightModes)
{
    FakeShaderDesc desc;
    desc.name = name;
    desc.subShaders.resize(1);
    for (int mode : lightModes)
    {
        FakePass pass;
        pass.lightMode = mode;
        desc.subShaders[0].passes.push_back(pass);
    }
    return desc;
}

// Grab passes are kept by the parser only where render textures of any
// size exist: this turns those caps on while it lives.
class GrabPassCapsScope
{
public:
    GrabPassCapsScope() : m_RenderTextures(GetGraphicsCaps().supportsRenderTextures), m_NpotRT(GetGraphicsCaps().npotRT)
    {
        GetGraphicsCaps().supportsRenderTextures = true;
        GetGraphicsCaps().npotRT = 1;
    }
    ~GrabPassCapsScope()
    {
        GetGraphicsCaps().supportsRenderTextures = m_RenderTextures;
        GetGraphicsCaps().npotRT = m_NpotRT;
    }
    GrabPassCapsScope(const GrabPassCapsScope&) = delete;
    GrabPassCapsScope& operator=(const GrabPassCapsScope&) = delete;

private:
    bool m_RenderTextures;
    int m_NpotRT;
};

// Records Pass::ApplyPass calls while it lives (one recorder at a time).
class ApplyPassRecorder
{
public:
    struct Call
    {
        const Prismel::Pass* pass;
        const Shader* shader;
        int passIndex;
        ShaderKeywordSet keywords;
    };

    explicit ApplyPassRecorder(GfxDeviceNull* device = nullptr) : m_Device(device)
    {
        s_Current = this;
        Prismel::SetApplyPassObserver(&Observe);
    }
    ~ApplyPassRecorder()
    {
        Prismel::SetApplyPassObserver(nullptr);
        s_Current = nullptr;
    }
    ApplyPassRecorder(const ApplyPassRecorder&) = delete;
    ApplyPassRecorder& operator=(const ApplyPassRecorder&) = delete;

    const std::vector<Call>& GetCalls() const { return m_Calls; }
    void Clear() { m_Calls.clear(); }

private:
    static void Observe(const Prismel::Pass& pass, const ShaderPassContext& context, const Shader* shader, int passIndex)
    {
        if (s_Current == nullptr)
            return;
        s_Current->m_Calls.push_back(Call{ &pass, shader, passIndex, context.keywords });
        if (s_Current->m_Device != nullptr)
            s_Current->m_Device->SetAppliedKeywords(context.keywords);
    }

    GfxDeviceNull* m_Device;
    std::vector<Call> m_Calls;
    static inline ApplyPassRecorder* s_Current = nullptr;
};
