/*
 * Builds the runtime form of a shader from its parsed model: shader, sub-shaders, passes, one
 * program per stage and the variants within it. Variants naming a blob entry share the code
 * decoded from it through the thread's BuildRecords, which also caps the GPU program data one
 * build may hold. Parts that cannot work here come back as null and are left out by the level
 * above, except that an unresolved used pass costs the whole sub-shader. Fallback and linking come
 * last, and a shader left without sub-shaders is deleted and returned as null. PostLoad is left to
 * the caller.
 */
#include "Runtime/Shaders/ShaderImpl/ParseShader.h"
#include <cstdio>
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/GpuProgramBlob.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/Program.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace Prismel
{
// Filled by InitStereoNames, which takes an index of -1 in the first one as the sign that they are
// not registered yet.
FastPropertyName StereoGlobalsConstantBuffer::kShaderPropertyName;
FastPropertyName StereoGlobalsConstantBuffer::kInternalStereoPropertyName;
FastPropertyName StereoEyeIndexConstantBuffer::kShaderPropertyName;
FastPropertyName StereoEyeIndexConstantBuffer::kInternalStereoPropertyNames[2];
FastPropertyName DrawCallInfoConstantBuffer::kShaderPropertyName;

namespace
{
    const char* ShaderName(const Shader* shader)
    {
        return shader != nullptr ? shader->GetNamedObjectName() : "<unknown shader>";
    }
    int ShaderID(const Shader* shader) { return shader != nullptr ? shader->GetInstanceID() : 0; }

    // The property names are registered lazily: construction runs after start-up.
    void InitStereoNames()
    {
        if (StereoGlobalsConstantBuffer::kShaderPropertyName.index != -1)
            return;
        StereoGlobalsConstantBuffer::kShaderPropertyName.Init("KorviStereoGlobals");
        StereoGlobalsConstantBuffer::kInternalStereoPropertyName.Init("KorviStereoGlobals_LeftRight");
        StereoEyeIndexConstantBuffer::kShaderPropertyName.Init("KorviStereoEyeIndex");
        StereoEyeIndexConstantBuffer::kInternalStereoPropertyNames[0].Init("KorviEyeIndex_Left");
        StereoEyeIndexConstantBuffer::kInternalStereoPropertyNames[1].Init("KorviEyeIndex_Right");
        DrawCallInfoConstantBuffer::kShaderPropertyName.Init("KorviDrawCallInfo");
    }

    // True only when the name is one of the three buffers and the size is the expected one. An
    // unrelated name gives false silently, a known name with another size gives false with a
    // warning. The caller passes the size already rounded up to a multiple of 16.
    bool CheckStereoBuffer(FastPropertyName name, int size, const Shader* shader)
    {
        InitStereoNames();
        const struct { FastPropertyName name; const char* text; int expected; } kBuffers[] = {
            { StereoGlobalsConstantBuffer::kShaderPropertyName, "KorviStereoGlobals", StereoGlobalsConstantBuffer::kExpectedSize },
            { StereoEyeIndexConstantBuffer::kShaderPropertyName, "KorviStereoEyeIndex", StereoEyeIndexConstantBuffer::kExpectedSize },
            { DrawCallInfoConstantBuffer::kShaderPropertyName, "KorviDrawCallInfo", DrawCallInfoConstantBuffer::kExpectedSize },
        };
        for (const auto& b : kBuffers)
        {
            if (b.name.index != name.index)
                continue;
            if (size == b.expected)
                return true;
            KORVI_LOG_FORMATTED(kScriptingWarning, ShaderID(shader),
                "Expected size of %s constant buffer is %i, but found %i in shader '%s'. Stereo rendering may not work.", b.text, b.expected, size,
                ShaderName(shader));
            return false;
        }
        return false;
    }

    // What a shader's sub-programs may hold in all: each blob record's code
    // once, and what each sub-program decodes of its record for itself (its
    // parameters) or copies of inline code. Stored data can name one large
    // record from many variants; past this the rest are dropped (logged).
    const uint64_t kMaxShaderSubProgramBytes = 64ull << 20;

    // One shader build's blob records: every sub-program naming an entry
    // shares the code decoded from it the first time. Records are read one
    // after another into one scratch record (its containers are allocated
    // once per build, not once per record). Per thread; the build scope is
    // the shader's construction.
    struct BuildRecords
    {
        // One decoded blob record, keyed by its blob index. The reference to the code is released
        // when the build's records go. When the code did not fit the budget, code stays null and
        // overBudget makes later variants fail at once instead of decoding the record again.
        struct Entry
        {
            SharedProgramCode* code = nullptr;
            uint64_t ownBytes = 0;  // the record's size beyond its code
            bool overBudget = false;
        };
        std::unordered_map<unsigned, Entry> entries;
        ParserSubProgram scratch;
        uint64_t heldBytes = 0;
        bool warned = false;
        ~BuildRecords()
        {
            for (auto& e : entries)
                if (e.second.code != nullptr)
                    e.second.code->Release();
        }
        // Counts bytes against the budget; false (logged once) past it.
        bool Take(uint64_t bytes, const Shader* shader)
        {
            // Compared with what is left of the limit, so that a very large request cannot wrap a
            // sum. With 60 MB held, 5 MB is refused and heldBytes stays at 60, so a later 3 MB
            // still fits.
            if (bytes <= kMaxShaderSubProgramBytes - std::min(heldBytes, kMaxShaderSubProgramBytes))
            {
                heldBytes += bytes;
                return true;
            }
            if (!warned)
                KORVI_LOG_FORMATTED(kScriptingWarning, ShaderID(shader),
                    "Shader '%s' holds more than %u MB of GPU program data; its further variants are dropped.", ShaderName(shader),
                    unsigned(kMaxShaderSubProgramBytes >> 20));
            warned = true;
            return false;
        }
    };
    thread_local BuildRecords* t_BuildRecords = nullptr;
    // Restores the previous records on exit, so a build started inside another on the same thread
    // gets its own entries and budget. Sharing them would mix up records, as blob indices count
    // within one shader's blob.
    struct BuildRecordsScope
    {
        BuildRecords records;
        BuildRecords* previous;
        BuildRecordsScope() : previous(t_BuildRecords) { t_BuildRecords = &records; }
        ~BuildRecordsScope() { t_BuildRecords = previous; }
        BuildRecordsScope(const BuildRecordsScope&) = delete;
        BuildRecordsScope& operator=(const BuildRecordsScope&) = delete;
    };

    // code: the record's shared code, or null for the parsed variant's own.
    SubProgram* BuildSubProgram(const ParserSubProgram& parsed, PropertyNamesSet& names, const Shader* shader, SharedProgramCode* code = nullptr)
    {
        // Only 0 goes on. 2 is logged, other values drop the variant silently; both return null,
        // which Program skips.
        const int usable = CheckGpuProgramUsable(parsed.gpuProgramType);
        if (usable == 2)
        {
            KORVI_LOG_FORMATTED(kScriptingWarning, ShaderID(shader),
                "Failed to create a shader variant in '%s'. You probably have precompiled shader asset from an old Korvi version.", ShaderName(shader));
            return nullptr;
        }
        if (usable != 0)
            return nullptr;
        SubProgram* sub = code != nullptr ? KORVI_NEW(SubProgram, kMemShader)(parsed.gpuProgramType, code, &names, parsed.keywords)
                                          : KORVI_NEW(SubProgram, kMemShader)(parsed.gpuProgramType, parsed.code, &names, parsed.keywords);
        ChannelAssigns& channels = sub->GetChannels();
        // The parsed channels are used only when construction left the map empty, so bindings
        // already made are not overridden.
        if (channels.GetTargetMap() == 0)
            channels.FromParsedChannels(parsed.channels);
        if (channels.GetTargetMap() == 0)
            channels.Bind(static_cast<ShaderChannel>(0), 0);   // the vertex position to the position input
        GpuProgramParameters& params = sub->GetParamsForWrite();
        params.ReserveValueParams(parsed.vectorParams.size() + parsed.matrixParams.size());
        // The -1 stands where the parameters of a constant buffer, added further down, pass that
        // buffer's index.
        for (const ParserSubProgram::ValueParam& p : parsed.vectorParams)
            params.AddVectorParam(p.name.c_str(), p.index, p.arraySize, p.type, p.dim, -1, &names);
        for (const ParserSubProgram::ValueParam& p : parsed.matrixParams)
            params.AddMatrixParam(p.name.c_str(), p.index, p.arraySize, p.type, p.dim, 4, -1, &names);
        if (!parsed.constBuffers.empty())
        {
            params.SetConstantBufferCount(static_cast<int>(parsed.constBuffers.size()));
            for (size_t i = 0; i < parsed.constBuffers.size(); i++)
            {
                const ParserSubProgram::ConstBuffer& in = parsed.constBuffers[i];
                GpuProgramParameters::ConstantBuffer& cb = params.GetConstantBuffer(static_cast<int>(i));
                cb.name = FastPropertyName(in.name.c_str());
                // A negative size counts as 0 and the rest is rounded up to a multiple of 16: 20
                // becomes 35 and, with the low four bits cleared, 32; 16 stays 16. The stereo
                // check and the device both get the rounded size.
                cb.size = static_cast<int>((static_cast<int64_t>(in.size < 0 ? 0 : in.size) + 15) & ~static_cast<int64_t>(15));
                // Stays -1 when no binding carries the buffer's name; with several of that name
                // the last one counts.
                cb.bindIndex = -1;
                for (const ParserSubProgram::CBBinding& b : parsed.cbBindings)
                    if (b.name == in.name)
                        cb.bindIndex = b.index;
                cb.stereo = CheckStereoBuffer(cb.name, cb.size, shader);
                if (IsGfxDevice())
                    GetGfxDevice().UpdateConstantBuffer(cb.name.index, static_cast<unsigned>(cb.size), nullptr);
                for (const ParserSubProgram::ValueParam& p : in.vectorParams)
                    params.AddVectorParam(p.name.c_str(), p.index, p.arraySize, p.type, p.dim, static_cast<int>(i), &names);
                for (const ParserSubProgram::ValueParam& p : in.matrixParams)
                    params.AddMatrixParam(p.name.c_str(), p.index, p.arraySize, p.type, p.dim, 4, static_cast<int>(i), &names);
            }
        }
        for (const ParserSubProgram::TextureParam& t : parsed.textureParams)
            params.AddTextureParam(t.name.c_str(), t.index, t.samplerIndex, t.dim, &names);
        // Too many textures for the hardware marks the program but still returns the variant; the
        // pass calls RemoveUnsupportedPrograms once its stages are set.
        if (sub->GetGpuProgram() != nullptr && static_cast<int>(parsed.textureParams.size()) > GetGraphicsCaps().maxTexUnits)
            sub->GetGpuProgram()->SetNotSupported();
        for (const ParserSubProgram::BufferParam& b : parsed.bufferParams)
            params.AddBufferParam(b.name.c_str(), b.index, &names, -1, -1);
        params.UpdateParamBufferSize();
        return sub;
    }
}

// Tries the blob entry first and, after a warning, uses the variant's inline code when the entry
// is missing or cannot be decoded. An index of -1 means there is no blob entry. Null means the
// variant is dropped because its program type is not usable or its data does not fit the budget.
SubProgram* SubProgram::CreateFromParsedSubProgram(const ParserSubProgram& parsed, PropertyNamesSet& names, const Shader* shader)
{
    // Outside a shader build: records and a budget of this call's own.
    std::unique_ptr<BuildRecords> own;
    if (t_BuildRecords == nullptr)
        own.reset(new BuildRecords());
    BuildRecords& records = own != nullptr ? *own : *t_BuildRecords;
    if (parsed.gpuProgramIndex != -1)
    {
        const unsigned char* data = nullptr;
        unsigned size = 0;
        if (shader != nullptr && shader->GetBlobData(static_cast<unsigned>(parsed.gpuProgramIndex), data, size))
        {
            // The type is read before decoding, so a record this device cannot use costs neither a
            // decode nor budget. Type 0 is not judged here and goes on to the full read.
            const ShaderGpuProgramType type = GetGpuProgramTypeFromData(data, data + size);
            if (type != 0 && CheckGpuProgramUsable(type) != 0)
                return nullptr;
            const unsigned index = static_cast<unsigned>(parsed.gpuProgramIndex);
            auto found = records.entries.find(index);
            if (found != records.entries.end() && found->second.overBudget)
                return nullptr;
            // Decoded again even when the entry is known, because a sub-program takes its
            // parameters and keywords from scratch; only the code is shared.
            if (LoadGpuProgramFromData(data, data + size, records.scratch))
            {
                if (found == records.entries.end())
                {
                    // The code is counted once, by the first variant that names it.
                    const uint64_t codeBytes = records.scratch.code.size();
                    BuildRecords::Entry entry;
                    // The part a variant pays for itself. A 10000 byte record with 9000 bytes of
                    // code costs the first variant 9000 plus 1000 and the next one another 1000.
                    // The test keeps the unsigned difference from wrapping when the code is the
                    // larger.
                    entry.ownBytes = size > codeBytes ? size - codeBytes : 0;
                    if (records.Take(codeBytes, shader))
                        entry.code = KORVI_NEW(SharedProgramCode, kMemShader)(std::move(records.scratch.code));
                    else
                        entry.overBudget = true;
                    found = records.entries.emplace(index, std::move(entry)).first;
                    if (found->second.overBudget)
                        return nullptr;
                }
                const BuildRecords::Entry& entry = found->second;
                return records.Take(entry.ownBytes, shader) ? BuildSubProgram(records.scratch, names, shader, entry.code) : nullptr;
            }
            KORVI_LOG_FORMATTED(kScriptingWarning, ShaderID(shader), "Failed to load GpuProgram from binary shader data in '%s'.", ShaderName(shader));
        }
        else
            KORVI_LOG_FORMATTED(kScriptingWarning, ShaderID(shader), "Failed to find expected binary shader data in '%s'.", ShaderName(shader));
    }
    // Reached by inline variants and after a failed blob read alike. The whole code size counts,
    // as nothing is shared here.
    if (!records.Take(parsed.code.size(), shader))
        return nullptr;
    return BuildSubProgram(parsed, names, shader);
}

// Null entries and variants that could not be built are skipped, so positions in the program may
// differ from those in the parsed list. The caller receives a reference that it has to release.
Program* Program::CreateFromParsedProgram(const ParserProgram& parsed, int stage, int gpuProgramID, PropertyNamesSet& names, const Shader* shader)
{
    Program* program = KORVI_NEW(Program, kMemShader)(static_cast<int>(parsed.subPrograms.size()), stage);
    program->SetGpuProgramID(gpuProgramID);
    for (size_t i = 0; i < parsed.subPrograms.size(); i++)
    {
        if (parsed.subPrograms[i] == nullptr)
            continue;
        SubProgram* sub = SubProgram::CreateFromParsedSubProgram(*parsed.subPrograms[i], names, shader);
        if (sub == nullptr)
            continue;
        // Only the first parsed variant is compiled at once; when it is missing or dropped, no
        // other takes its place here.
        if (i == 0)
            sub->EnsureCompiled();
        program->AddSubProgram(sub);
    }
    return program;
}

// Returns null for a deferred pass where there is no deferred render loop, and the sub-shader goes
// without it. Unsupported programs are removed only after the last stage is attached, when the
// pass is complete.
Pass* Pass::CreateFromParsedPass(const ParserPass& parsed, ShaderErrors& errors, const Shader* shader)
{
    (void)errors;
    // Tag ids are equal exactly when their names are equal without regard
    // to case; comparing the name spares registering "Deferred" per pass.
    auto mode = parsed.state.tags.find(shadertag::kLightMode);
    if (!GetGraphicsCaps().hasDeferredRenderLoop && mode != parsed.state.tags.end() &&
        StrICmp(shadertag::GetShaderTagName(mode->second), "Deferred") == 0)
        return nullptr;
    Pass* pass = KORVI_NEW(Pass, kMemShader)(kPassNormal);
    pass->m_State.FromParsedShaderState(parsed.state, pass->m_PropertyNames);
    pass->m_Tags.insert(parsed.state.tags.begin(), parsed.state.tags.end());
    // Assigned through the index operator because insert would keep a light mode that the tags
    // already hold.
    if (parsed.state.lighting)
        pass->m_Tags[shadertag::kLightMode] = shadertag::kVertex;
    pass->m_Name = parsed.state.name;
    for (int stage = 0; stage < kParserShaderStageCount; stage++)
    {
        if (parsed.programs[stage] == nullptr)
            continue;
        Program* program = Program::CreateFromParsedProgram(*parsed.programs[stage], stage, parsed.state.gpuProgramID, pass->m_PropertyNames, shader);
        pass->m_State.SetProgram(stage, program, shader);
        program->Release();
    }
    pass->m_State.RemoveUnsupportedPrograms(shader);
    return pass;
}

Pass* Pass::CreateFromParsedPass(const ParserGrabPass& parsed)
{
    Pass* pass = KORVI_NEW(Pass, kMemShader)(kPassGrab);
    pass->m_Name = parsed.name;
    pass->m_Tags.insert(parsed.tags.begin(), parsed.tags.end());
    if (!parsed.textureName.empty())
        pass->m_GrabTextureName = FastPropertyName(parsed.textureName.c_str());
    return pass;
}

// Passes keep their parsed order, and those of a used shader go in where they are named. Null
// refuses the whole sub-shader, which leaves later ones or the fallback to serve instead.
SubShader* SubShader::CreateFromParsedSubShader(const ParserSubShader& parsed, ShaderDependencies& dependencies, bool baked, ShaderErrors& errors,
    const Shader* shader)
{
    SubShader* sub = KORVI_NEW(SubShader, kMemShader)();
    sub->m_Passes.reserve(parsed.passes.size());
    for (const ParserBasePass* base : parsed.passes)
    {
        if (base->kind == ParserBasePass::kPass)
        {
            if (Pass* p = Pass::CreateFromParsedPass(*static_cast<const ParserPass*>(base), errors, shader))
                sub->m_Passes.push_back(p);
        }
        else if (base->kind == ParserBasePass::kGrabPass)
            sub->m_Passes.push_back(Pass::CreateFromParsedPass(*static_cast<const ParserGrabPass*>(base)));
        else
        {
            // Split at the last slash, since shader names may contain slashes themselves:
            // "Tools/Glow/OUTLINE" gives shader "Tools/Glow" and pass "OUTLINE". A slash at
            // position 0 would leave an empty shader name and counts as malformed.
            const std::string& name = static_cast<const ParserUsePass*>(base)->name;
            const size_t slash = name.rfind('/');
            const size_t before = sub->m_Passes.size();
            if (slash == std::string::npos || slash == 0)
                errors.AddShaderError("UsePass: unable to separate shader/passname part in '" + name + "'", -1, false);
            else if (Shader* used = FindPrismelShader(name.substr(0, slash), dependencies, baked))
            {
                // One still waiting for its parse (a cycle, or past the
                // nesting bound) has no passes to give.
                const IntShader* runtime = used->GetNeedsParsing() ? nullptr : used->GetRuntimeShader();
                // The pass is looked for in the first sub-shader of the used shader only.
                if (runtime != nullptr && runtime->GetSubShaderCount() > 0)
                    runtime->GetSubShader(0).FindNamedPasses(name.substr(slash + 1), sub->m_Passes);
            }
            // One test covers the different ways of finding nothing: a malformed name, an unknown
            // shader, one that is not ready, or a pass name without a match.
            if (sub->m_Passes.size() == before)
            {
                sub->Release();
                return nullptr;
            }
        }
    }
    // Render loops keep a pass index in 8 bits: a longer sub-shader would
    // draw the wrong passes, so it is refused like one that cannot resolve.
    if (sub->m_Passes.size() > kMaxPassesPerSubShader)
    {
        errors.AddShaderError("SubShader has " + std::to_string(sub->m_Passes.size()) + " passes; at most " +
                                  std::to_string(int(kMaxPassesPerSubShader)) + " are supported",
                              -1, false);
        sub->Release();
        return nullptr;
    }
    sub->m_Tags.insert(parsed.tags.begin(), parsed.tags.end());
    sub->m_LOD = parsed.lod;
    return sub;
}

// Own sub-shaders come first, then the fallback's, then linking, which filters and scans the
// joined list. The default sheet has to be set by then, because linking passes it on when it
// collects state properties. Until PostLoad runs, no render path has a sub-shader.
IntShader* IntShader::CreateFromParsedShader(const ParserShader& parsed, ShaderDependencies& dependencies, bool baked, ShaderErrors& errors,
    const Shader* shader)
{
    if (!baked)
        dependencies.clear();
    BuildRecordsScope records;
    IntShader* result = KORVI_NEW(IntShader, kMemShader)();
    // The comparison is exact, including case. On a match m_FallbackName stays empty, so
    // ResolveFallback returns without looking up a shader that would lead back here.
    if (!parsed.fallbackName.empty() && parsed.fallbackName == parsed.name)
    {
        char message[512];
        snprintf(message, sizeof(message), "can't fallback to the same shader name '%s'", parsed.name.c_str());
        errors.AddShaderError(message, 0, true);
    }
    else
        result->m_FallbackName = parsed.fallbackName;
    result->m_CustomEditorName = parsed.customEditorName;
    result->m_DependencyNames = parsed.dependencies;

    ShaderPropertySheet* defaults = new ShaderPropertySheet(kMemShader);
    for (const ParserProperty& p : parsed.properties)
    {
        const FastPropertyName name(p.name.c_str());
        // Colors count as sRGB even without the flag, other types only with it.
        const ShaderPropertySheet::SetFlags gamma = (p.type == ParserProperty::kColor || (p.flags & ParserProperty::kFlagGamma))
            ? ShaderPropertySheet::kSetFlagSRGB : ShaderPropertySheet::kSetFlagNone;
        // Float and range use the first default component only; types not named here, colors among
        // them, are stored as four-component vectors.
        switch (p.type)
        {
            case ParserProperty::kFloat:
            case ParserProperty::kRange:
                defaults->SetFloat(name, p.defaultValue[0], gamma);
                break;
            case ParserProperty::kTexture:
                defaults->AddTextureFromInfo(name, &p.textureDefault);
                break;
            default:
                defaults->SetVector(name, Vector4f(p.defaultValue[0], p.defaultValue[1], p.defaultValue[2], p.defaultValue[3]), gamma);
                break;
        }
    }
    result->SetDefaultProperties(defaults);
    for (const ParserSubShader* s : parsed.subShaders)
        if (SubShader* sub = SubShader::CreateFromParsedSubShader(*s, dependencies, baked, errors, shader))
            result->m_SubShaders.push_back(sub);
    result->ResolveFallback(parsed, shader, dependencies, baked, errors);
    result->LinkShader(dependencies, baked, errors);
    return result;
}
}

// parsedOut is set whether or not the build succeeds and is not freed here, so disposing of it is
// up to the caller.
Prismel::IntShader* ParseShader(const char* text, size_t length, ShaderDependencies& dependencies, bool baked, Prismel::ParserShader*& parsedOut,
    ShaderErrors& errors, int renderer, const Shader* shader)
{
    errors.ClearNonProgramErrors();
    parsedOut = PreParseShader(text, length, renderer, errors);
    return BuildParsedShader(parsedOut, dependencies, baked, errors, shader);
}

// Does not start when the model is null or errors are already recorded. Errors added while
// building do not make the result null by themselves; only an empty sub-shader list does.
Prismel::IntShader* BuildParsedShader(const Prismel::ParserShader* parsed, ShaderDependencies& dependencies, bool baked, ShaderErrors& errors,
    const Shader* shader)
{
    if (parsed == nullptr || errors.HasErrors())
        return nullptr;
    Prismel::IntShader* result = Prismel::IntShader::CreateFromParsedShader(*parsed, dependencies, baked, errors, shader);
    if (result->GetSubShaderCount() == 0)
    {
        // With fallbackOff set, null comes back without an error being added, so callers have to
        // test the result and not only the errors.
        if (!parsed->fallbackOff)
            errors.AddShaderError(shader == nullptr || shader->IsPersistent()
                    ? "Shader is not supported on this GPU (none of subshaders/fallbacks are suitable)"
                    : "Shader is not supported. Are you creating a fixed function shader using Material(string) constructor?",
                -1, true);
        KORVI_DELETE(result, kMemShader);
        return nullptr;
    }
    return result;
}
