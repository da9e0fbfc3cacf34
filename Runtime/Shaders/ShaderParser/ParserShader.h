#pragma once
// The parsed model of a shader text: plain records that the grammar's
// actions fill and that the runtime-shader construction reads and then
// deletes. Owners delete what they point to (a shader its sub-shaders, a
// sub-shader its passes, a pass its programs, a program its sub-programs).
// Render state nests through a stack of ParserShaderState copies
// (ParserStateStack.h).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Utilities/dynamic_array.h"

class ShaderErrors;

namespace Prismel
{
// A value that may instead name a material property (-1: none).
struct ParserFloatValue
{
    float val = 0.0F;
    int32_t ref = -1;

    ParserFloatValue() = default;
    explicit ParserFloatValue(float v) : val(v) {}
    void SetRef(const char* name);
};

struct ParserVectorValue
{
    ParserFloatValue x, y, z, w;
    int32_t ref = -1;   // the whole vector
};

enum { kVertexCompCount = 28 };

// Vertex input bindings: the channel feeding each of the 28 components.
struct ParserBindChannels
{
    int32_t sources[kVertexCompCount];
    uint32_t targetMask = 0;
    uint32_t sourceMask = 0;

    ParserBindChannels();
    // With check set, a pair CheckChannelBinding refuses changes nothing.
    bool Bind(int channel, int component, bool check, ShaderErrors* errors);
    void MergeWith(const ParserBindChannels& other);
    static bool CheckChannelBinding(int channel, int component, ShaderErrors* errors);
};

typedef std::map<int, int> ParserTagMap;

struct ParserShaderState
{
    std::string name;
    ParserFloatValue zTest, zWrite;
    int32_t alphaTestFunc = 0;
    ParserFloatValue alphaTestRef, shininess, culling, offsetFactor, offsetUnits;
    bool lighting = false;
    ParserFloatValue alphaToMask;
    ParserFloatValue srcBlend, destBlend, srcBlendAlpha, destBlendAlpha;
    ParserFloatValue blendOp, blendOpAlpha;
    ParserFloatValue colorMask;
    ParserVectorValue constantColor;
    ParserVectorValue diffuse, ambient, specular, emission;
    bool separateSpecular = false;
    // [face][op]: faces both/front/back; ops pass, fail, zfail, compare.
    ParserFloatValue stencilOp[3][4];
    ParserFloatValue stencilReadMask, stencilWriteMask, stencilRef;
    ParserFloatValue fogStart, fogEnd, fogDensity;
    ParserVectorValue fogColor;
    int32_t fogMode = -1;
    int32_t gpuProgramID = -1;
    int32_t colorMaterialMode = 0;
    ParserBindChannels channels;
    ParserTagMap tags;
    int32_t lod = 0;
};

// Every field to the defaults of a state outside any block.
void CreateDefaultShaderState(ParserShaderState& state);

// One fixed-function texture stage. Combiner words: bits 24-31 scale,
// 16-23 first source, 8-15 operation, 0-7 second source.
struct ParserSetTexture
{
    enum : uint32_t { kDefaultColorCombiner = 0x01010000u, kDefaultAlphaCombiner = 0x01050004u };
    int32_t texture = -1;
    uint32_t colorCombiner = kDefaultColorCombiner;
    uint32_t alphaCombiner = kDefaultAlphaCombiner;
    ParserVectorValue constantColor;
    bool hasConstantColor = false;
    bool lightmapMatrix = false;
};

struct ParserTextureProperty
{
    std::string defaultTextureName;
    int32_t dimension = 6;
};

struct ParserSubProgram
{
    struct ValueParam
    {
        std::string name;
        int32_t index, arraySize, type, dim;
    };
    struct TextureParam
    {
        std::string name;
        int32_t index, samplerIndex;
        TextureDimension dim;
    };
    struct ConstBuffer
    {
        std::string name;
        std::vector<ValueParam> matrixParams, vectorParams;
        int32_t size;
    };
    struct CBBinding
    {
        std::string name;
        int32_t index;
    };
    struct BufferParam
    {
        std::string name;
        int32_t index;
    };

    ShaderGpuProgramType gpuProgramType = 0;
    dynamic_array<uint8_t> code;
    int32_t gpuProgramIndex = -1;
    ParserBindChannels channels;
    ShaderKeywordSet keywords;
    std::vector<ValueParam> vectorParams, matrixParams;
    std::vector<TextureParam> textureParams;
    std::vector<ConstBuffer> constBuffers;
    std::vector<CBBinding> cbBindings;
    std::vector<BufferParam> bufferParams;

    void AddVectorParam(const char* name, int index, int arraySize, int type, int dim);
    void AddMatrixParam(const char* name, int index, int arraySize, int type, int rows);
    void AddTextureParam(const char* name, int index, int samplerIndex, TextureDimension dim);
    void SetConstBuffer(const char* name, int size);
    void BindCB(const char* name, int index);
    void AddBufferParam(const char* name, int index);
    void SetKeywords(const std::vector<std::string>& names);
    // Back to a new sub-program's state, keeping what the containers hold
    // allocated (a loader filling one sub-program after another).
    void Reset();
};

struct ParserProgram
{
    std::vector<ParserSubProgram*> subPrograms;   // owned; entries may be null
    ParserProgram() = default;
    ParserProgram(const ParserProgram&) = delete;
    ParserProgram& operator=(const ParserProgram&) = delete;
    ~ParserProgram();
};

enum { kParserShaderStageCount = 6 };   // 0 unused; 1 vp, 2 fp, 3 gp, 4 hp, 5 dp

struct ParserBasePass
{
    enum Kind { kPass = 0, kUsePass = 1, kGrabPass = 2 };
    int32_t kind;
    explicit ParserBasePass(Kind k) : kind(k) {}
    ParserBasePass(const ParserBasePass&) = delete;
    ParserBasePass& operator=(const ParserBasePass&) = delete;
    virtual ~ParserBasePass() {}
};

struct ParserPass : ParserBasePass
{
    ParserShaderState state;
    std::vector<ParserSetTexture> textureStages;
    ParserProgram* programs[kParserShaderStageCount] = {};
    ParserPass() : ParserBasePass(kPass) {}
    ~ParserPass() override;
};

struct ParserUsePass : ParserBasePass
{
    std::string name;
    ParserUsePass() : ParserBasePass(kUsePass) {}
};

struct ParserGrabPass : ParserBasePass
{
    std::string name;
    std::string textureName;
    ParserTagMap tags;
    ParserGrabPass() : ParserBasePass(kGrabPass) {}
};

struct ParserSubShader
{
    std::vector<ParserBasePass*> passes;   // owned
    ParserTagMap tags;
    int32_t lod = 0;
    ParserSubShader() = default;
    ParserSubShader(const ParserSubShader&) = delete;
    ParserSubShader& operator=(const ParserSubShader&) = delete;
    ~ParserSubShader();
};

struct ParserProperty
{
    enum Type { kColor = 0, kVector = 1, kFloat = 2, kRange = 3, kTexture = 4 };
    enum Flags
    {
        kFlagHideInInspector = 1 << 0,
        kFlagPerRendererData = 1 << 1,
        kFlagNoScaleOffset = 1 << 2,
        kFlagNormal = 1 << 3,
        kFlagHDR = 1 << 4,
        kFlagGamma = 1 << 5
    };
    std::string name, description;
    int32_t type = kFloat;
    std::vector<std::string> attributes;
    uint32_t flags = 0;
    float defaultValue[4] = {};
    ParserTextureProperty textureDefault;

    // Attributes naming a flag (or its synonym), in any letter case, set the
    // flag and leave the list; the others stay.
    void SetAttributes(const std::vector<std::string>& attributes);
};

namespace ParserProperties
{
    typedef std::vector<ParserProperty> List;
    void AddColorProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes, const Vector4f& value);
    void AddVectorProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes, const Vector4f& value);
    void AddFloatProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes, float value);
    void AddRangeProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes, float value,
        float minimum, float maximum);
    void AddTextureProperty(List& list, const char* name, const char* description, const std::vector<std::string>& attributes,
        const ParserTextureProperty& value);
}

struct ParserShader
{
    std::vector<ParserProperty> properties;
    std::vector<ParserSubShader*> subShaders;   // owned
    std::string name, customEditorName, fallbackName;
    std::vector<std::pair<std::string, std::string> > dependencies;
    bool fallbackOff = false;
    ParserShader() = default;
    ParserShader(const ParserShader&) = delete;
    ParserShader& operator=(const ParserShader&) = delete;
    ~ParserShader();
};

// Whether a named sub-program is of no use on this device (renderer, then
// the hardware tier tags).
bool ComputeIgnoreCurrentSubProgram(int renderer, const char* name);
}

using Prismel::CreateDefaultShaderState;
using Prismel::ComputeIgnoreCurrentSubProgram;
