#pragma once
// A pass's render state and programs. The render-state half: blend, depth,
// raster and stencil descriptions whose values are constants or name float
// properties, turned into the device's immutable state objects and cached per
// material state key. The program half: one Program per stage, and the
// per-pass variant selection for a pass context's keywords, with its
// retries and the error shader as the last resort.
//
// States are built on the loading thread with their shader and then read on
// the main thread; variant selection may also run in render jobs, where the
// programs lock what they share.
#include <cstdint>
#include <vector>
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderImpl/Program.h"
#include "Runtime/Shaders/SubProgram.h"

class GfxDevice;
class Shader;
class ShaderPropertySheet;
struct ShaderPassContext;

namespace Prismel
{
class Pass;
class IntShader;
struct ParserShaderState;

// One state value: the constant val, or (ref not -1) the float property ref.
struct FloatVal
{
    float val = 0.0f;
    int32_t ref = -1;

    FloatVal() = default;
    explicit FloatVal(float v) : val(v) {}
    float ToFloat(const ShaderPropertySheet* local, const ShaderPropertySheet* global) const;
    bool IsConstant(float v) const { return ref == -1 && val == v; }
};

struct ShaderBlendStateDesc
{
    FloatVal srcBlend{1}, destBlend{0}, srcBlendAlpha{1}, destBlendAlpha{0};
    FloatVal blendOp{0}, blendOpAlpha{0}, colorMask{15}, alphaToMask{0};
    void ToGfxBlendState(const ShaderPropertySheet* local, const ShaderPropertySheet* global, GfxBlendState& out) const;
};

struct ShaderDepthStateDesc
{
    FloatVal depthWrite{1}, depthFunc{4};
    void ToGfxDepthState(const ShaderPropertySheet* local, const ShaderPropertySheet* global, GfxDepthState& out) const;
};

struct ShaderRasterStateDesc
{
    FloatVal cullMode{2}, depthBias{0}, slopeScaledDepthBias{0};
    void ToGfxRasterState(const ShaderPropertySheet* local, const ShaderPropertySheet* global, GfxRasterState& out) const;
};

struct ShaderStencilStateDesc
{
    struct OpDesc
    {
        FloatVal comp{8}, pass{0}, fail{0}, zFail{0};
        // All four constants equal to (always, keep, keep, keep).
        bool IsDefault() const;
    };
    enum { kBothFaces = 0, kFrontFace = 1, kBackFace = 2 };

    FloatVal readMask{255}, writeMask{255};
    OpDesc faces[3];
    // The faces depend on the cull mode of the already converted raster state.
    void ToGfxStencilState(const ShaderPropertySheet* local, const ShaderPropertySheet* global, const GfxRasterState& raster,
        GfxStencilState& out) const;
};

// The state key of a material: MurmurHash2A of the current float values of
// the listed properties (0 for none).
uint32_t ComputeStateBlockValuesHash(const std::vector<int32_t>& ids, const ShaderPropertySheet* local, const ShaderPropertySheet* global);

class ShaderState
{
public:
    struct DeviceStates
    {
        uint32_t key = 0;
        const DeviceBlendState* blend = nullptr;
        const DeviceDepthState* depth = nullptr;
        const DeviceRasterState* raster = nullptr;
        const DeviceStencilState* stencil = nullptr;
        // What the objects were made from (not every device keeps it in the object).
        GfxBlendState blendDesc;
        GfxRasterState rasterDesc;
    };

    ShaderState() = default;
    ShaderState(const ShaderState&) = delete;
    ShaderState& operator=(const ShaderState&) = delete;
    ~ShaderState();

    // --- render states ---
    void BuildDeviceStates(GfxDevice& device, const ShaderPropertySheet* local, const ShaderPropertySheet* global, DeviceStates& out) const;
    // Appends the objects for key unless the cache has them.
    void AddDeviceStates(uint32_t key, const ShaderPropertySheet* local, const ShaderPropertySheet* global);
    void FindPropsAffectingStateBlocks(const ShaderPropertySheet* shaderSheet, std::vector<int32_t>& shaderWideList);
    bool IsShaderStateSupported() const;
    void BuildDeviceStatesForWireframe(GfxDevice& device, const ShaderPropertySheet* local, const ShaderPropertySheet* global,
        const ShaderState& source, DeviceStates& out) const;
    // The cache entry of key, else the first (null when the cache is empty).
    const DeviceStates* FindDeviceStates(uint32_t key) const;
    void FromParsedShaderState(const ParserShaderState& parsed, PropertyNamesSet& names);

    // --- programs ---
    void SetProgram(int stage, Program* program, const Shader* shader);
    Program* GetProgram(int stage) const { return m_Programs[stage]; }
    bool FindSubProgramsToUse(const Shader* shader, const Pass* pass, SubPrograms& out, const ShaderPassContext& context);
    // Copies every program's unsupported keyword sets into this state's list.
    void InsertUnsupportedVariants(const Program& program);
    bool ShouldRemoveAnyUnsupportedPrograms() const;
    void RemoveUnsupportedPrograms(const Shader* shader);
    bool GetSupportsFullForwardShadows() const;
    // Applies the pass's programs and state objects; the vertex stage's channels or null.
    const ChannelAssigns* ApplyShaderState(uint32_t stateKey, const ShaderPropertySheet* properties, const ShaderPassContext& context,
        const Shader* shader, const Pass* pass, SubPrograms* out);

    ShaderBlendStateDesc blend;
    ShaderDepthStateDesc depth;
    ShaderRasterStateDesc raster;
    ShaderStencilStateDesc stencil;
    FloatVal stencilRef;
    int32_t gpuProgramID = -1;

    const std::vector<DeviceStates>& GetDeviceStates() const { return m_DeviceStates; }
    const std::vector<int32_t>& GetPropsAffectingStateBlocks() const { return m_StateProps; }
    bool GetStateDependsOnGlobals() const { return m_StateDependsOnGlobals; }
    bool IsUnsupported() const { return m_Unsupported; }
    void SetUnsupported() { m_Unsupported = true; }

private:
    bool SelectOnce(const Shader* shader, const Pass* pass, const ShaderKeywordSet& wanted, SubPrograms& out, int& retries, bool& variantsChanged);
    void UseErrorShaderPrograms(const Shader* shader, bool variantsChanged, SubPrograms& out);

    std::vector<DeviceStates> m_DeviceStates;
    std::vector<int32_t> m_StateProps;
    bool m_StateDependsOnGlobals = false;
    bool m_Unsupported = false;
    Program* m_Programs[kShaderTypeCount] = {};
    std::vector<ShaderKeywordSet> m_UnsupportedVariants;
    ShaderSpinLock m_UnsupportedLock;
};
}
