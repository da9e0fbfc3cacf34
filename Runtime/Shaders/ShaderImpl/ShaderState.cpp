/*
 * Turns a pass's state values into device state objects, picks one subprogram per stage for the
 * current keywords, and binds both for a draw. Parsing fills the descriptions and caches an entry
 * under key 0; later entries are added under a hash of the material's float values. At draw time
 * variant selection comes first, falling back to the error shader, then the cached objects are
 * looked up, or built on the spot when a state value may come from the global sheet. Selection can
 * shrink the programs' variant lists and mark the state unsupported, which affects later draws
 * too.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderState.h"
#include <algorithm>
#include <cstring>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Program.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPropertyLookup.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/MurmurHash.h"

namespace Prismel
{
namespace
{
    // Cache keys are compared as plain numbers, so every key of one cache has to be made with the
    // same seed.
    enum : uint32_t { kStateHashSeed = 0x9747B28Cu };
    // The retry limit is counted over all selection rounds of one FindSubProgramsToUse call, not
    // per stage. The stack buffer holds 500 floats.
    enum { kMaxSelectionRetries = 10, kStackHashBytes = 2000 };
    // Built-in property ids carry a kind in their two top bits.
    const uint32_t kBuiltinPropertyMask = 0xC0000000u;

    // Clamping follows the saturating conversion, so an out-of-range property ends at the nearest
    // limit: 12.0 with limits 0 and 10 gives 10. The callers' narrowing casts rely on this.
    int ToClampedInt(const FloatVal& v, const ShaderPropertySheet* l, const ShaderPropertySheet* g, int lo, int hi)
    {
        return std::min(std::max(SaturatingFloatToInt<int>(v.ToFloat(l, g)), lo), hi);
    }

    // Masks keep the low 8 bits of the value read as an unsigned integer.
    uint8_t ToMask(const FloatVal& v, const ShaderPropertySheet* l, const ShaderPropertySheet* g)
    {
        // Higher bits are dropped rather than clamped: 255 stays 255, but 257 becomes 1.
        return static_cast<uint8_t>(SaturatingFloatToInt<uint32_t>(v.ToFloat(l, g)) & 0xFFu);
    }

    // These four ranges do not overlap and cover 1 to 35, which matches the 0 to 35 clamp in
    // ToGfxBlendState. Op 0 belongs to none of them and needs no capability.
    bool IsAdvanced(int op) { return op >= 21 && op <= 35; }
    bool IsLogical(int op) { return op >= 5 && op <= 20; }
    bool IsSubtract(int op) { return op == 1 || op == 2; }
    bool IsMinMax(int op) { return op == 3 || op == 4; }

    // Rejects constants and ids with either top bit set. What passes is an id that can be looked
    // up in a property sheet, and so can differ between materials.
    bool NamesMaterialProperty(const FloatVal& v) { return v.ref != -1 && (static_cast<uint32_t>(v.ref) & kBuiltinPropertyMask) == 0; }

    // Keeps the order of first insertion. That matters because ComputeStateBlockValuesHash hashes
    // values in list order, so the same ids in another order would give another key.
    void AddUnique(std::vector<int32_t>& list, int32_t id)
    {
        if (std::find(list.begin(), list.end(), id) == list.end())
            list.push_back(id);
    }

    void CopyValue(FloatVal& out, const ParserFloatValue& in)
    {
        out.ref = in.ref;
        // The number is dropped when a property is named, so val carries meaning only together
        // with ref -1.
        out.val = in.ref == -1 ? in.val : 0.0f;
    }
}

// A constant returns without touching either sheet. A named property goes through the lookup order
// of GetFloat; for an array property the first element counts, and a missing value reads as 0.
float FloatVal::ToFloat(const ShaderPropertySheet* local, const ShaderPropertySheet* global) const
{
    if (ref == -1)
        return val;
    shaderprops::PropertyLocation location;
    FastPropertyName name;
    name.index = ref;
    shaderprops::PropertyValues<float> v = shaderprops::GetFloat(local, global, name, location);
    return v.values != nullptr ? v.values[0] : 0.0f;
}

// Each value is forced into its range before the cast to a narrow field. The colour mask is
// clamped too, not masked, so 16 becomes 15 and not 0.
void ShaderBlendStateDesc::ToGfxBlendState(const ShaderPropertySheet* l, const ShaderPropertySheet* g, GfxBlendState& out) const
{
    out.srcBlend = static_cast<uint8_t>(ToClampedInt(srcBlend, l, g, 0, 10));
    out.dstBlend = static_cast<uint8_t>(ToClampedInt(destBlend, l, g, 0, 10));
    out.srcBlendAlpha = static_cast<uint8_t>(ToClampedInt(srcBlendAlpha, l, g, 0, 10));
    out.dstBlendAlpha = static_cast<uint8_t>(ToClampedInt(destBlendAlpha, l, g, 0, 10));
    out.blendOp = static_cast<uint8_t>(ToClampedInt(blendOp, l, g, 0, 35));
    out.blendOpAlpha = static_cast<uint8_t>(ToClampedInt(blendOpAlpha, l, g, 0, 35));
    out.renderTargetWriteMask = static_cast<uint32_t>(ToClampedInt(colorMask, l, g, 0, 15));
    // Any nonzero value switches this on, including fractions such as 0.5 that an integer
    // conversion would turn into 0.
    out.alphaToMask = alphaToMask.ToFloat(l, g) != 0.0f ? 1 : 0;
}

void ShaderDepthStateDesc::ToGfxDepthState(const ShaderPropertySheet* l, const ShaderPropertySheet* g, GfxDepthState& out) const
{
    out.depthWrite = depthWrite.ToFloat(l, g) != 0.0f ? 1 : 0;
    out.depthFunc = static_cast<int8_t>(ToClampedInt(depthFunc, l, g, 0, 8));
}

void ShaderRasterStateDesc::ToGfxRasterState(const ShaderPropertySheet* l, const ShaderPropertySheet* g, GfxRasterState& out) const
{
    out.cullMode = ToClampedInt(cullMode, l, g, 0, 2);
    // The bias has no narrower range than the integer type itself, so INT32_MIN can come out of
    // here; BuildDeviceStatesForWireframe has to allow for that.
    out.depthBias = SaturatingFloatToInt<int32_t>(depthBias.ToFloat(l, g));
    out.slopeScaledDepthBias = slopeScaledDepthBias.ToFloat(l, g);
}

// A face that names a property is not default, even while that property holds the default number,
// because IsConstant requires ref -1. Such a face therefore enables the stencil test.
bool ShaderStencilStateDesc::OpDesc::IsDefault() const
{
    return comp.IsConstant(8) && pass.IsConstant(0) && fail.IsConstant(0) && zFail.IsConstant(0);
}

void ShaderStencilStateDesc::ToGfxStencilState(const ShaderPropertySheet* l, const ShaderPropertySheet* g, const GfxRasterState& raster,
    GfxStencilState& out) const
{
    // Starts from the device's defaults, because the conversion below skips default faces and
    // leaves their fields as they are.
    out = GfxStencilState();
    out.readMask = ToMask(readMask, l, g);
    out.writeMask = ToMask(writeMask, l, g);
    const OpDesc* front = &faces[kFrontFace];
    const OpDesc* back = &faces[kBackFace];
    // A non-default shared description replaces that of the face that is actually drawn: back when
    // front faces are culled, front when back faces are culled, both when culling is off. The
    // culled face keeps its own description, and a shared description wins over a face-specific
    // one.
    if (!faces[kBothFaces].IsDefault())
    {
        if (raster.cullMode == kCullFront)
            back = &faces[kBothFaces];
        else if (raster.cullMode == kCullOff)
            front = back = &faces[kBothFaces];
        else
            front = &faces[kBothFaces];
    }
    // A face left default keeps the device's defaults.
    auto convert = [&](const OpDesc& face, uint8_t& func, uint8_t& pass, uint8_t& fail, uint8_t& zFail) {
        if (face.IsDefault())
            return;
        func = static_cast<uint8_t>(ToClampedInt(face.comp, l, g, 0, 8));
        pass = static_cast<uint8_t>(ToClampedInt(face.pass, l, g, 0, 7));
        fail = static_cast<uint8_t>(ToClampedInt(face.fail, l, g, 0, 7));
        zFail = static_cast<uint8_t>(ToClampedInt(face.zFail, l, g, 0, 7));
        // One non-default face is enough to enable stencil for the whole state; the other face
        // then runs with its defaults.
        out.stencilEnable = 1;
    };
    convert(*front, out.stencilFuncFront, out.stencilPassOpFront, out.stencilFailOpFront, out.stencilZFailOpFront);
    convert(*back, out.stencilFuncBack, out.stencilPassOpBack, out.stencilFailOpBack, out.stencilZFailOpBack);
}

// An empty list gives 0, the key under which FromParsedShaderState caches its entry, so a material
// without state properties finds that entry. The raw float bits are hashed, so 0.0 and -0.0 give
// different keys.
uint32_t ComputeStateBlockValuesHash(const std::vector<int32_t>& ids, const ShaderPropertySheet* local, const ShaderPropertySheet* global)
{
    if (ids.empty())
        return 0;
    const size_t bytes = ids.size() * sizeof(float);
    float stackValues[kStackHashBytes / sizeof(float)];
    std::vector<float> heapValues;
    float* values = stackValues;
    // The margin of 15 bytes moves the switch to the heap a little below the buffer's size: 496
    // values (1984 bytes) stay on the stack, 497 (1988 bytes) do not.
    if (bytes + 15 >= kStackHashBytes)
    {
        heapValues.resize(ids.size());
        values = heapValues.data();
    }
    for (size_t i = 0; i < ids.size(); i++)
    {
        // Reading through FloatVal gives the key the same values that BuildDeviceStates will see
        // for the same two sheets.
        FloatVal v;
        v.ref = ids[i];
        values[i] = v.ToFloat(local, global);
    }
    return MurmurHash2A(values, bytes, kStateHashSeed);
}

// Gives back the references that SetProgram took.
ShaderState::~ShaderState()
{
    for (Program*& p : m_Programs)
        if (p != nullptr)
        {
            p->Release();
            p = nullptr;
        }
}

// Resolves all values against the two sheets and asks the device for the four objects. The key is
// left to the caller, so a temporary entry can be built without entering the cache.
void ShaderState::BuildDeviceStates(GfxDevice& device, const ShaderPropertySheet* local, const ShaderPropertySheet* global, DeviceStates& out) const
{
    GfxBlendState b;
    blend.ToGfxBlendState(local, global, b);
    GfxDepthState d;
    depth.ToGfxDepthState(local, global, d);
    GfxRasterState r;
    raster.ToGfxRasterState(local, global, r);
    GfxStencilState s;
    // Needs the converted raster state, since the cull mode decides which stencil face
    // descriptions apply.
    stencil.ToGfxStencilState(local, global, r, s);
    out.blendDesc = b;
    out.rasterDesc = r;
    out.blend = device.CreateBlendState(b);
    out.depth = device.CreateDepthState(d);
    out.raster = device.CreateRasterState(r);
    out.stencil = device.CreateStencilState(s);
}

// An entry that exists is kept as it is, even if the sheets now hold other values, so the key has
// to reflect every property that matters. Appending may move the list's storage, which invalidates
// pointers returned earlier by FindDeviceStates.
void ShaderState::AddDeviceStates(uint32_t key, const ShaderPropertySheet* local, const ShaderPropertySheet* global)
{
    for (const DeviceStates& e : m_DeviceStates)
        if (e.key == key)
            return;
    // Without a device (a parse before graphics start) there is nothing to make objects with.
    if (!IsGfxDevice())
        return;
    DeviceStates entry;
    BuildDeviceStates(GetGfxDevice(), local, global, entry);
    entry.key = key;
    m_DeviceStates.push_back(entry);
}

const ShaderState::DeviceStates* ShaderState::FindDeviceStates(uint32_t key) const
{
    for (const DeviceStates& e : m_DeviceStates)
        if (e.key == key)
            return &e;
    // An unknown key falls back to the first entry, normally the one made from the parse-time
    // defaults, so a draw still gets a complete set of objects.
    return m_DeviceStates.empty() ? nullptr : &m_DeviceStates[0];
}

// Rebuilds this state's own list from scratch, so it can be called again, while shaderWideList
// only grows and gathers the ids of several states. stencilRef is left out because it is handed to
// the device with each draw and is not part of a state object.
void ShaderState::FindPropsAffectingStateBlocks(const ShaderPropertySheet* shaderSheet, std::vector<int32_t>& shaderWideList)
{
    m_StateProps.clear();
    m_StateDependsOnGlobals = false;
    // Together with the stencil faces below, this has to name every value that BuildDeviceStates
    // reads. A value left out would not change the material's key, and draws would go on using
    // objects made from its old value.
    const FloatVal* values[] = {
        &blend.srcBlend, &blend.destBlend, &blend.srcBlendAlpha, &blend.destBlendAlpha, &blend.colorMask, &blend.alphaToMask, &blend.blendOp,
        &blend.blendOpAlpha, &depth.depthWrite, &depth.depthFunc, &raster.cullMode, &raster.depthBias, &raster.slopeScaledDepthBias,
        &stencil.readMask, &stencil.writeMask,
    };
    auto consider = [&](const FloatVal& v) {
        if (!NamesMaterialProperty(v))
            return;
        AddUnique(m_StateProps, v.ref);
        FastPropertyName name;
        name.index = v.ref;
        // A name the shader's sheet does not hold as a float may get its value from the global
        // sheet, which a material's key cannot track. The flag makes ApplyShaderState build fresh
        // objects instead of using the cache.
        if (shaderSheet == nullptr || shaderSheet->FindPropertyIndex(name, ShaderPropertySheet::kPropertyFloat) < 0)
            m_StateDependsOnGlobals = true;
    };
    for (const FloatVal* v : values)
        consider(*v);
    for (const ShaderStencilStateDesc::OpDesc& f : stencil.faces)
    {
        consider(f.comp);
        consider(f.pass);
        consider(f.fail);
        consider(f.zFail);
    }
    for (int32_t id : m_StateProps)
        AddUnique(shaderWideList, id);
}

// Judges the first cache entry only, which stands for the parse-time defaults; values that other
// materials give to the same properties are not checked here.
bool ShaderState::IsShaderStateSupported() const
{
    if (m_Unsupported)
        return false;
    // Without an entry, for example after a parse with no device, there is no blend description to
    // test.
    if (m_DeviceStates.empty())
        return true;
    const GfxBlendState& b = m_DeviceStates[0].blendDesc;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const char* reason = nullptr;
    const int op = b.blendOp, opA = b.blendOpAlpha;
    // The first matching case supplies the logged reason. The last case does not depend on the
    // capabilities alone: colour op 21 with alpha op 0 is refused even where advanced blending
    // exists, because an advanced op has to be the same for both.
    if (!caps.hasBasicBlending && (b.srcBlend == 3 || b.srcBlend == 6 || b.dstBlend == 2 || b.dstBlend == 4))
        reason = "GPU does not have basic blending capabilities";
    else if (!caps.hasSeparateAlphaBlend && (b.srcBlend != b.srcBlendAlpha || b.dstBlend != b.dstBlendAlpha || op != opA))
        reason = "GPU does not support separate alpha blending";
    else if (!caps.hasBlendSub && (IsSubtract(op) || IsSubtract(opA)))
        reason = "GPU does not support subtract blending";
    else if (!caps.hasBlendMinMax && (IsMinMax(op) || IsMinMax(opA)))
        reason = "GPU does not support min/max blending";
    else if (!caps.hasBlendLogicOps && IsLogical(op))
        reason = "GPU does not support logical blend operations";
    else if (IsAdvanced(op) && !caps.hasBlendAdvanced)
        reason = "GPU does not support advanced blend operations";
    else if ((IsAdvanced(op) && opA != op) || (IsAdvanced(opA) && !IsAdvanced(op)))
        reason = "Advanced blend operations do not support separate alpha";
    if (reason == nullptr)
        return true;
    printf_console("Shader is not supported: %s\n", reason);
    return false;
}

// Takes all values from source and changes only the depth bias. With back-face culling and no bias
// the objects stay as built; otherwise both bias terms go down by one, so culling off with 0 and 0
// becomes -1 and -1.0.
void ShaderState::BuildDeviceStatesForWireframe(GfxDevice& device, const ShaderPropertySheet* local, const ShaderPropertySheet* global,
    const ShaderState& source, DeviceStates& out) const
{
    source.BuildDeviceStates(device, local, global, out);
    const GfxRasterState& r = out.rasterDesc;
    if (r.cullMode == kCullBack && r.depthBias == 0 && r.slopeScaledDepthBias == 0.0f)
        return;
    GfxRasterState wire = r;
    // Subtracting from INT32_MIN would overflow a signed integer, which is undefined, and the
    // saturating conversion can produce that value.
    wire.depthBias = r.depthBias == INT32_MIN ? r.depthBias : r.depthBias - 1;
    wire.slopeScaledDepthBias = r.slopeScaledDepthBias - 1.0f;
    // The stored description is replaced along with the object so that the two keep matching.
    out.rasterDesc = wire;
    out.raster = device.CreateRasterState(wire);
}

void ShaderState::FromParsedShaderState(const ParserShaderState& p, PropertyNamesSet& names)
{
    CopyValue(raster.cullMode, p.culling);
    CopyValue(raster.depthBias, p.offsetUnits);
    CopyValue(raster.slopeScaledDepthBias, p.offsetFactor);
    // A shadow caster pass with a constant offset of exactly 1, 1 gets no offset at all. Offsets
    // that name a property are left alone whatever they hold. This has to come before
    // AddDeviceStates, or the cached raster object would keep the offset.
    if (raster.depthBias.IsConstant(1) && raster.slopeScaledDepthBias.IsConstant(1) && !p.tags.empty())
    {
        auto it = p.tags.find(0);   // LIGHTMODE
        if (it != p.tags.end() && it->second == 1)   // SHADOWCASTER
            raster.depthBias.val = raster.slopeScaledDepthBias.val = 0.0f;
    }
    CopyValue(blend.srcBlend, p.srcBlend);
    CopyValue(blend.destBlend, p.destBlend);
    CopyValue(blend.srcBlendAlpha, p.srcBlendAlpha);
    CopyValue(blend.destBlendAlpha, p.destBlendAlpha);
    CopyValue(blend.colorMask, p.colorMask);
    CopyValue(blend.alphaToMask, p.alphaToMask);
    CopyValue(blend.blendOp, p.blendOp);
    CopyValue(blend.blendOpAlpha, p.blendOpAlpha);
    CopyValue(depth.depthFunc, p.zTest);
    CopyValue(depth.depthWrite, p.zWrite);
    CopyValue(stencilRef, p.stencilRef);
    // The reference value is missing from the list that FindPropsAffectingStateBlocks builds, so
    // its property name is reported here.
    if (NamesMaterialProperty(stencilRef))
        names.insert(static_cast<uint32_t>(stencilRef.ref));
    CopyValue(stencil.readMask, p.stencilReadMask);
    CopyValue(stencil.writeMask, p.stencilWriteMask);
    // The parsed ops are (pass, fail, zfail, compare).
    for (int face = 0; face < 3; face++)
    {
        // The parsed faces share the index order of kBothFaces, kFrontFace and kBackFace.
        CopyValue(stencil.faces[face].comp, p.stencilOp[face][3]);
        CopyValue(stencil.faces[face].pass, p.stencilOp[face][0]);
        CopyValue(stencil.faces[face].fail, p.stencilOp[face][1]);
        CopyValue(stencil.faces[face].zFail, p.stencilOp[face][2]);
    }
    gpuProgramID = p.gpuProgramID;
    // Parsed before graphics start-up (a tool, a test) there is no shared
    // pass context yet: named states take their defaults from an empty sheet.
    static const ShaderPropertySheet s_NoProperties(kMemShader);
    const ShaderPropertySheet* shared = g_SharedPassContext != nullptr ? &g_SharedPassContext->properties : &s_NoProperties;
    // Comes last because the objects are made from the values copied above. No material exists
    // yet, so the shared sheet serves as both local and global. Being the first entry, it is also
    // the one that IsShaderStateSupported tests and FindDeviceStates falls back to.
    AddDeviceStates(0, shared, shared);
}

// --- programs ---------------------------------------------------------------------------

void ShaderState::SetProgram(int stage, Program* program, const Shader* shader)
{
    (void)shader;
    if (program == nullptr)
        return;
    // An unsupported program is neither retained nor stored, but it marks the whole state, so
    // later selections end in the error shader.
    if (!program->IsSupported())
    {
        m_Unsupported = true;
        return;
    }
    // Retaining before releasing keeps the program alive when the same one is set again for its
    // stage.
    program->Retain();
    if (m_Programs[stage] != nullptr)
        m_Programs[stage]->Release();
    m_Programs[stage] = program;
    InsertUnsupportedVariants(*program);
    program->ComputeSupportsShadows();
}

void ShaderState::InsertUnsupportedVariants(const Program& program)
{
    // The copy is taken before the lock, so the call into the program does not run while this
    // state's lock is held.
    const std::vector<ShaderKeywordSet> list = program.CopyUnsupportedVariants();
    m_UnsupportedLock.LockWrite();
    for (const ShaderKeywordSet& k : list)
        if (std::find(m_UnsupportedVariants.begin(), m_UnsupportedVariants.end(), k) == m_UnsupportedVariants.end())
            m_UnsupportedVariants.push_back(k);
    m_UnsupportedLock.UnlockWrite();
}

// Tells whether a removal would still find something to do; FindSubProgramsToUse stops its rounds
// when it would not.
bool ShaderState::ShouldRemoveAnyUnsupportedPrograms() const
{
    for (Program* p : m_Programs)
        if (p != nullptr && p->HasMatchingVariants(m_UnsupportedVariants))
            return true;
    return false;
}

void ShaderState::RemoveUnsupportedPrograms(const Shader* shader)
{
    (void)shader;
    // The list is completed from all stages before anything is removed, so a keyword set that
    // failed in one stage is taken out of the others too.
    for (Program* p : m_Programs)
        if (p != nullptr)
            InsertUnsupportedVariants(*p);
    if (m_UnsupportedVariants.empty())
        return;
    for (Program*& p : m_Programs)
    {
        if (p == nullptr)
            continue;
        p->RemoveVariants(m_UnsupportedVariants);
        // A stage that has lost its last variant cannot be drawn, so the whole state counts as
        // unsupported from here on.
        if (p->GetSubProgramCount() == 0)
            m_Unsupported = true;
    }
}

bool ShaderState::GetSupportsFullForwardShadows() const
{
    for (Program* p : m_Programs)
        if (p != nullptr && p->GetSupportsShadows())
            return true;
    return false;
}

// Fills one subprogram per stage. A snippet error fails the round but lets the remaining stages be
// looked up, while an unsupported variant discards everything chosen so far and starts over. An
// earlier error is not forgotten by such a restart.
bool ShaderState::SelectOnce(const Shader* shader, const Pass* pass, const ShaderKeywordSet& wanted, SubPrograms& out, int& retries,
    bool& variantsChanged)
{
    bool failed = false;
    for (int stage = 0; stage < kShaderTypeCount; stage++)
    {
        out.programs[stage] = nullptr;
        if (m_Programs[stage] == nullptr)
            continue;
        ShaderKeywordSet variantKeywords;
        ShaderSnippetResult result;
        out.programs[stage] = m_Programs[stage]->GetMatchingSubProgram(shader, pass, wanted, &variantKeywords, result);
        if (result == kShaderSnippetError)
        {
            failed = true;
            continue;
        }
        if (result != kShaderSnippetUnsupported)
            continue;
        // Both the requested keywords and those of the variant actually matched are marked, in
        // every stage, so that the next try settles on a combination that avoids them in all
        // stages.
        for (Program* p : m_Programs)
            if (p != nullptr)
            {
                p->MarkVariantAsUnsupported(wanted);
                p->MarkVariantAsUnsupported(variantKeywords);
            }
        for (SubProgram*& s : out.programs)
            s = nullptr;
        retries++;
        variantsChanged = true;
        // The loop's increment turns -1 into stage 0. With a limit of 10, the ninth unsupported
        // result still restarts and the tenth fails the round.
        if (retries < kMaxSelectionRetries)
            stage = -1;   // again from the first stage
        else
            failed = true;
    }
    return !failed;
}

// Selects, and if variants turned out unsupported, removes them and selects again until a round
// brings no new ones. On failure it returns false, but out may then hold the error shader's
// programs, so the result does not mean that out is empty.
bool ShaderState::FindSubProgramsToUse(const Shader* shader, const Pass* pass, SubPrograms& out, const ShaderPassContext& context)
{
    int retries = 0;
    bool variantsChanged = false;
    bool ok = SelectOnce(shader, pass, context.keywords, out, retries, variantsChanged);
    while (ok && variantsChanged)
    {
        for (Program* p : m_Programs)
            if (p != nullptr)
                InsertUnsupportedVariants(*p);
        if (!ShouldRemoveAnyUnsupportedPrograms())
            break;
        // Removal changes programs that render jobs may be reading, so with jobs enabled the
        // variants stay and the current selection is used.
        if (context.jobifiedRendering)
        {
            ErrorString("ShaderProgram is unsupported, but because jobified rendering is enabled the ShaderProgram can not be removed.");
            break;
        }
        RemoveUnsupportedPrograms(shader);
        if (retries >= kMaxSelectionRetries)
        {
            ok = false;
            break;
        }
        // A separate flag keeps variantsChanged true, so a later failure is still reported as lack
        // of support and not as a shader error.
        bool changedAgain = false;
        ok = SelectOnce(shader, pass, context.keywords, out, retries, changedAgain);
        if (!changedAgain)
            break;
    }
    // Overrides even a successful selection, since the removal above or an earlier SetProgram may
    // have marked the state.
    if (m_Unsupported)
        ok = false;
    // A fragment entry whose GPU program covers both vertex and fragment work is not accepted
    // while the vertex slot is empty.
    const bool combinedWithoutVertex = out.programs[kShaderVertex] == nullptr && out.programs[kShaderFragment] != nullptr &&
        out.programs[kShaderFragment]->GetGpuProgram() != nullptr &&
        out.programs[kShaderFragment]->GetGpuProgram()->GetImplType() == kGpuProgramVertexAndFragment;
    if (ok && !combinedWithoutVertex)
        return true;
    UseErrorShaderPrograms(shader, variantsChanged, out);
    return false;
}

void ShaderState::UseErrorShaderPrograms(const Shader* shader, bool variantsChanged, SubPrograms& out)
{
    // Cleared first so that no stage of the failed pass is combined with stages of the error
    // shader.
    for (SubProgram*& s : out.programs)
        s = nullptr;
    Shader* errorShader = Shader::GetDefault();
    const IntShader* runtime = errorShader != nullptr ? errorShader->GetRuntimeShader() : nullptr;
    if (runtime != nullptr && runtime->GetSubShaderCount() > 0 && runtime->GetActiveSubShader().GetValidPassCount() > 0)
    {
        const ShaderState& errorState = runtime->GetActiveSubShader().GetPass(0)->GetState();
        // The error shader's own state can fail as well; taking programs from itself would return
        // the ones that just failed, so the stages stay null.
        if (&errorState != this)
            for (int stage = 0; stage < kShaderTypeCount; stage++)
            {
                Program* p = errorState.GetProgram(stage);
                if (p == nullptr || p->GetSubProgramCount() == 0)
                    continue;
                // The first variant is taken whatever the keywords are. This path skips
                // GetMatchingSubProgram, so compilation is requested explicitly.
                SubProgram* first = p->GetSubProgram(0);
                first->EnsureCompiled();
                out.programs[stage] = first;
            }
    }
    if (variantsChanged)
        Shader::MarkShaderStateNotSupported(shader);
    else
        Shader::MarkShaderHasErrors(shader);
}

const ChannelAssigns* ShaderState::ApplyShaderState(uint32_t stateKey, const ShaderPropertySheet* properties, const ShaderPassContext& context,
    const Shader* shader, const Pass* pass, SubPrograms* out)
{
    SubPrograms selected;
    // The result is not checked: on failure selected holds the error shader's programs or nulls,
    // and the draw goes on with those.
    FindSubProgramsToUse(shader, pass, selected, context);
    if (out != nullptr)
        *out = selected;
    GfxDevice& device = GetGfxDevice();
    if (device.UsesThreadableShaders())
    {
        // Temporary memory that is freed at the end of this block, after the call that uses what
        // was prepared in it.
        dynamic_array<uint8_t> buffer(kMemTempAlloc);
        GpuProgram* programs[kShaderTypeCount];
        const GpuProgramParameters* params[kShaderTypeCount];
        const uint8_t* values[kShaderTypeCount];
        GraphicsHelper::PrepareShaderParameterBuffer(buffer, programs, params, values, selected, properties, &context.properties);
        static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(programs, params, values);
    }
    else
        device.SetShadersMainThread(selected, properties, &context.properties);

    // Declared outside the branch because states may point at it until the objects are set below.
    DeviceStates fresh;
    const DeviceStates* states = nullptr;
    if (m_StateDependsOnGlobals)
    {
        BuildDeviceStates(device, properties, &context.properties, fresh);
        states = &fresh;
    }
    else
        states = FindDeviceStates(stateKey);
    // Covers an empty cache and an entry without objects; the programs are then set but the device
    // keeps its present render state.
    if (states != nullptr && states->blend != nullptr)
    {
        device.SetBlendState(states->blend);
        device.SetDepthState(states->depth);
        device.SetRasterState(states->raster);
        // Resolved anew for each call, which is why the reference value needs no part in the cache
        // key.
        const int ref = SaturatingFloatToInt<int>(stencilRef.ToFloat(properties, &context.properties));
        if (context.stencilEnabled)
            device.SetStencilState(states->stencil, ref);
        else
            device.SetStencilRefWhenStencilWasSkipped(ref);
    }
    return selected.programs[kShaderVertex] != nullptr ? &selected.programs[kShaderVertex]->GetChannels() : nullptr;
}
}
