/*
 * Builds and tears down the records a shader parse produces. Channel bindings, render-state
 * defaults and sub-program parameters are collected field by field, and properties are appended to
 * a list with their flag attributes already sorted out. Parameter calls depend on order, because
 * an opened constant buffer receives the value parameters that follow it. Destructors free the
 * tree from the shader downwards. A separate check compares a sub-program's name with the renderer
 * and hardware tier to decide whether the device can use it.
 */
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include <cstdio>
#include <cstring>
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/Word.h"

namespace Prismel
{
// Stores only the property's index; val keeps its number beside it. A ref of -1 means that no
// property is named.
void ParserFloatValue::SetRef(const char* name)
{
    ref = FastPropertyName(name).index;
}

// --- channel bindings -----------------------------------------------------------

ParserBindChannels::ParserBindChannels()
{
    // Zero is a valid channel, so an unbound component has to be marked with -1.
    for (int32_t& s : sources)
        s = -1;
}

// Component -1 and components 12 to 27 accept any channel. Otherwise channels 0, 1 and 2 each have
// one fixed component (0, 2 and 1), while channels 3 to 7 may feed any of 3 to 11. So (1, 2)
// passes and (1, 1) is refused. A null errors pointer makes a refusal silent.
bool ParserBindChannels::CheckChannelBinding(int channel, int component, ShaderErrors* errors)
{
    bool ok;
    if (component == -1 || (component >= 12 && component <= 27))
        ok = true;
    else if (channel == 0)
        ok = component == 0;
    else if (channel == 1)
        ok = component == 2;
    else if (channel == 2)
        ok = component == 1;
    else if (channel >= 3 && channel <= 7)
        ok = component >= 3 && component <= 11;
    else
        ok = false;
    if (!ok && errors != nullptr)
    {
        // The longest text, with two 11-character integers, takes 53 bytes including the
        // terminator.
        char message[64];
        snprintf(message, sizeof(message), "Invalid channel binding (%d to %d)", channel, component);
        errors->AddShaderError(message, 0, false);
    }
    return ok;
}

bool ParserBindChannels::Bind(int channel, int component, bool check, ShaderErrors* errors)
{
    if (check && !CheckChannelBinding(channel, component, errors))
        return false;
    // Component -1 passes the check but has no slot, so it touches neither sources nor targetMask.
    // Bind(3, 4, ...) sets sources[4] to 3, bit 4 of targetMask and, below, bit 3 of sourceMask.
    if (component >= 0 && component < kVertexCompCount)
    {
        sources[component] = channel;
        targetMask |= 1u << component;
    }
    if (channel >= 0 && channel < 32)
        sourceMask |= 1u << channel;
    return true;
}

// Bindings in other win where both bind a component; components it leaves unbound keep their
// present source. The check is off, so merging refuses nothing and reports no errors.
void ParserBindChannels::MergeWith(const ParserBindChannels& other)
{
    for (int c = 0; c < kVertexCompCount; c++)
        if (other.targetMask & (1u << c))
            Bind(other.sources[c], c, false, nullptr);
}

// --- render state -----------------------------------------------------------------

void CreateDefaultShaderState(ParserShaderState& s)
{
    // Assigning a fresh state first clears names, tags and channels left in a reused one; the
    // lines below then set only what differs from, or should be explicit beside, the member
    // defaults.
    s = ParserShaderState();
    s.zTest = ParserFloatValue(4);
    s.zWrite = ParserFloatValue(1);
    s.culling = ParserFloatValue(2);
    s.srcBlend = ParserFloatValue(1);
    s.destBlend = ParserFloatValue(0);
    s.srcBlendAlpha = ParserFloatValue(1);
    s.destBlendAlpha = ParserFloatValue(0);
    s.colorMask = ParserFloatValue(15);
    s.constantColor.w.val = 1.1F;
    s.diffuse.w.val = s.ambient.w.val = s.specular.w.val = s.emission.w.val = 1.0F;
    for (int face = 0; face < 3; face++)
        s.stencilOp[face][3] = ParserFloatValue(8);
    s.stencilReadMask = ParserFloatValue(255);
    s.stencilWriteMask = ParserFloatValue(255);
    // The fog values refer to properties by name, so they carry an index as well as a number. The
    // colour uses the vector's own ref, which stands for all four components.
    s.fogStart.SetRef("korvi_FogStart");
    s.fogEnd.SetRef("korvi_FogEnd");
    s.fogDensity.SetRef("korvi_FogDensity");
    s.fogColor.ref = FastPropertyName("korvi_FogColor").index;
    s.fogMode = -1;
    s.gpuProgramID = -1;
}

// --- programs ----------------------------------------------------------------------

void ParserSubProgram::AddVectorParam(const char* name, int index, int arraySize, int type, int dim)
{
    // The parameter goes to the buffer opened last, or to the sub-program itself if none is open.
    // Adding a, opening buffer B and adding b leaves a in vectorParams and b in B. Parameters
    // outside any buffer must therefore come first.
    ValueParam p = { name, index, arraySize, type, dim };
    (constBuffers.empty() ? vectorParams : constBuffers.back().vectorParams).push_back(p);
}

void ParserSubProgram::AddMatrixParam(const char* name, int index, int arraySize, int type, int rows)
{
    // The row count is kept in dim, the field that holds a vector's component count. The
    // destination is chosen as in AddVectorParam.
    ValueParam p = { name, index, arraySize, type, rows };
    (constBuffers.empty() ? matrixParams : constBuffers.back().matrixParams).push_back(p);
}

void ParserSubProgram::AddTextureParam(const char* name, int index, int samplerIndex, TextureDimension dim)
{
    TextureParam p = { name, index, samplerIndex, dim };
    textureParams.push_back(p);
}

// Opens a buffer that takes all later vector and matrix parameters until another is opened or
// Reset runs. Textures, buffer parameters and bindings stay with the sub-program.
void ParserSubProgram::SetConstBuffer(const char* name, int size)
{
    ConstBuffer cb;
    cb.name = name;
    cb.size = size;
    constBuffers.push_back(cb);
}

void ParserSubProgram::BindCB(const char* name, int index)
{
    CBBinding b = { name, index };
    cbBindings.push_back(b);
}

void ParserSubProgram::AddBufferParam(const char* name, int index)
{
    BufferParam b = { name, index };
    bufferParams.push_back(b);
}

void ParserSubProgram::SetKeywords(const std::vector<std::string>& names)
{
    // Clearing first makes the call replace the set instead of adding to it.
    keywords.Reset();
    for (const std::string& n : names)
        keywords.Enable(keywords::Create(n.c_str()));
}

// A field added to the struct needs a line here too, or its value would carry over into the next
// sub-program loaded.
void ParserSubProgram::Reset()
{
    // Every field of the struct, as a new one has it.
    gpuProgramType = 0;
    code.resize_uninitialized(0);
    gpuProgramIndex = -1;
    // A new object brings back the -1 sources as well as the zero masks.
    channels = ParserBindChannels();
    keywords.Reset();
    vectorParams.clear();
    matrixParams.clear();
    textureParams.clear();
    // This also closes the current buffer, so the next value parameters go to the sub-program
    // again.
    constBuffers.clear();
    cbBindings.clear();
    bufferParams.clear();
}

// Null entries are harmless, since deleting a null pointer does nothing.
ParserProgram::~ParserProgram()
{
    for (ParserSubProgram* p : subPrograms)
        delete p;
}

// Stages without a program hold null. Each slot owns its program, so one program must not be
// placed in two slots.
ParserPass::~ParserPass()
{
    for (ParserProgram*& p : programs)
    {
        delete p;
        p = nullptr;
    }
}

// The base class has a virtual destructor, so deleting through it also releases the programs of a
// ParserPass.
ParserSubShader::~ParserSubShader()
{
    for (ParserBasePass* p : passes)
        delete p;
}

ParserShader::~ParserShader()
{
    for (ParserSubShader* s : subShaders)
        delete s;
}

// --- properties ---------------------------------------------------------------------

namespace
{
    // A name's position is its bit number in ParserProperty::Flags: HDR is entry 4 and gives 1 <<
    // 4. Both tables and the count must keep the same order and length as the enum.
    const char* const kShaderPropertyFlagNames[] = { "HideInInspector", "PerRendererData", "NoScaleOffset", "Normal", "HDR", "Gamma" };
    const char* const kShaderPropertyFlagSynonyms[] = { nullptr, nullptr, nullptr, nullptr, nullptr, "sRGB" };
    const int kShaderPropertyFlagCount = 6;

    // The returned reference points into the vector and is valid only until the list next grows,
    // so callers fill it in at once.
    ParserProperty& Add(ParserProperties::List& list, const char* name, const char* description, const std::vector<std::string>& attributes,
        ParserProperty::Type type)
    {
        list.push_back(ParserProperty());
        ParserProperty& p = list.back();
        p.name = name;
        p.description = description;
        p.type = type;
        p.SetAttributes(attributes);
        return p;
    }
}

// The argument must not be the property's own attributes, which are cleared before it is read. For
// { "sRGB", "Space(10)", "hdr" } a new property gets flags 0x20 | 0x10 = 0x30 and keeps only
// "Space(10)".
void ParserProperty::SetAttributes(const std::vector<std::string>& list)
{
    attributes.clear();
    for (const std::string& a : list)
    {
        bool matched = false;
        for (int f = 0; f < kShaderPropertyFlagCount && !matched; f++)
        {
            if (StrICmp(a.c_str(), kShaderPropertyFlagNames[f]) == 0
                || (kShaderPropertyFlagSynonyms[f] != nullptr && StrICmp(a.c_str(), kShaderPropertyFlagSynonyms[f]) == 0))
            {
                flags |= 1u << f;
                matched = true;
            }
        }
        if (!matched)
            attributes.push_back(a);
    }
}

namespace ParserProperties
{
void AddColorProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes, const Vector4f& v)
{
    ParserProperty& p = Add(list, name, description, attributes, ParserProperty::kColor);
    p.defaultValue[0] = v.x, p.defaultValue[1] = v.y, p.defaultValue[2] = v.z, p.defaultValue[3] = v.w;
}

void AddVectorProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes, const Vector4f& v)
{
    ParserProperty& p = Add(list, name, description, attributes, ParserProperty::kVector);
    p.defaultValue[0] = v.x, p.defaultValue[1] = v.y, p.defaultValue[2] = v.z, p.defaultValue[3] = v.w;
}

void AddFloatProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes, float value)
{
    Add(list, name, description, attributes, ParserProperty::kFloat).defaultValue[0] = value;
}

// The default comes first, then the limits, in elements 0 to 2; the default is not clamped to the
// limits.
void AddRangeProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes, float value,
    float minimum, float maximum)
{
    ParserProperty& p = Add(list, name, description, attributes, ParserProperty::kRange);
    p.defaultValue[0] = value, p.defaultValue[1] = minimum, p.defaultValue[2] = maximum;
}

void AddTextureProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes,
    const ParserTextureProperty& value)
{
    Add(list, name, description, attributes, ParserProperty::kTexture).textureDefault = value;
}
}

// --- variants the device cannot use --------------------------------------------------

bool ComputeIgnoreCurrentSubProgram(int renderer, const char* name)
{
    // Without a name there are no tags to judge by, so the sub-program is kept.
    if (name == nullptr)
        return false;
    struct RendererTag
    {
        int renderer;
        const char* tag;
    };
    // For these renderers the name must contain the tag, with letter case significant. Renderer 2
    // keeps "d3d11 hw_tier02" here, and the tier check below then decides.
    static const RendererTag kTags[] = { { 0, "opengl" }, { 1, "d3d9" }, { 2, "d3d11" }, { 3, "ps3" }, { 6, "xbox360" },
                                         { 12, "psp2" }, { 13, "ps4" }, { 14, "xboxone" } };
    bool ignore = false;
    // A renderer found neither here nor in the group below leaves ignore false, so only the tier
    // can exclude the sub-program.
    bool known = false;
    for (const RendererTag& t : kTags)
        if (t.renderer == renderer)
        {
            known = true;
            ignore = strstr(name, t.tag) == nullptr;
        }
    if (!known && (renderer == 8 || renderer == 11 || renderer == 17))
    {
        // Excluded until one of the device's tags is found. The trailing space in a tag keeps
        // "gles " from matching a name with "gles3 ".
        ignore = true;
        const GraphicsCaps& caps = GetGraphicsCaps();
        // The name fragments of the sub-programs the device runs ("gles ",
        // "gles3 ", "glcore "), as the capability detection found them.
        for (int i = 0; i < caps.gles.shaderRendererTagCount && i < GraphicsCapsGLES::kMaxRendererTags; i++)
            if (caps.gles.shaderRendererTags[i] != nullptr && strstr(name, caps.gles.shaderRendererTags[i]) != nullptr)
                ignore = false;
    }
    if (ignore)
        return true;
    static const char* const kGfxShaderHardwareTierTags[3] = { "hw_tier01", "hw_tier02", "hw_tier03" };
    // Tiers count from 0, so "hw_tier02" is kept only when shaderHardwareTier is 1. A name without
    // a tier tag suits every tier.
    for (int i = 0; i < 3; i++)
        if (strstr(name, kGfxShaderHardwareTierTags[i]) != nullptr && i != GetGraphicsCaps().shaderHardwareTier)
            return true;
    return false;
}
}
