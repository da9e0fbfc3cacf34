/*
 * Turns a shader's text, with an optional compressed blob beside it, into the runtime shader used
 * for drawing, and puts one shared default in its place when that fails. Loading unpacks the blob
 * and marks the shader as waiting; ParseAndPostLoad then starts a work list that reads text with
 * PreParse, creates the runtime shader with Build and finishes with PostLoad. Build drops the blob
 * when it is done. Drawing problems are noted as instance ids and dealt with later by
 * HandleShadersWithErrors. A Shader owns its runtime shader unless that is s_DefaultRuntimeShader,
 * which many objects may point to at once.
 */
#include "Runtime/Shaders/Shader.h"
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/File/Compression.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ParseShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/Word.h"

// The shader the script API last made current for immediate drawing, and its channels.
int s_ScriptingCurrentShader = 0;
const ChannelAssigns* s_ScriptingCurrentChannels = nullptr;

Shader* Shader::s_DefaultShader = nullptr;
// Taken from s_DefaultShader when that is looked up, and borrowed by each shader that has no
// usable runtime shader of its own. Code about to delete an m_RuntimeShader has to compare it with
// this pointer first, or the other borrowers would be left with freed memory.
Prismel::IntShader* Shader::s_DefaultRuntimeShader = nullptr;
Shader* Shader::s_ScreenClearShader = nullptr;

namespace
{
    const ProfilerInformation gShaderParseMarker("Shader.Parse");
    const int kShaderIsBakedMetaFlags = 0;
    // Instance ids rather than pointers: a shader destroyed between the failed draw and its
    // handling then resolves to null and is skipped. The same id may be in a list many times.
    std::vector<int> s_ShadersWithErrors;
    std::vector<int> s_ShadersWithUnsupportedStates;

    void ClearErrorLists(void*)
    {
        s_ShadersWithErrors.clear();
        s_ShadersWithUnsupportedStates.clear();
    }
    RegisterRuntimeInitializeAndCleanup s_ShaderErrorListsCleanup(nullptr, &ClearErrorLists, 0);

    // Least significant byte first, whatever the platform: bytes 10 02 00 00 (hex) give 0x210, or
    // 528. The casts come before the shifts so that a top byte of 0x80 or more does not shift into
    // the sign of an int. The caller makes sure that four bytes exist at the position.
    uint32_t ReadWord(const std::vector<uint8_t>& b, uint64_t at)
    {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
            static_cast<uint32_t>(b[at + 3]) << 24;
    }

    // The index: a count, then (offset, length) per entry, all inside the blob.
    bool IsValidBlobIndex(const std::vector<uint8_t>& b)
    {
        // The sums are done in 64 bits so that stored values cannot wrap round the checks. A count
        // of 0x20000000 makes 8 * count equal 2^32, which would be 0 in 32 bits and pass.
        const uint64_t size = b.size();
        if (size < 4)
            return false;
        const uint64_t count = ReadWord(b, 0);
        if (4 + 8 * count > size)
            return false;
        for (uint64_t i = 0; i < count; i++)
        {
            // With two entries the index takes 20 bytes: the count at 0, then offset and length at
            // 4 and 8, and at 12 and 16. An entry may end exactly at the end of the blob.
            const uint64_t offset = ReadWord(b, 4 + 8 * i), length = ReadWord(b, 8 + 8 * i);
            if (offset + length > size)
                return false;
        }
        return true;
    }
}

// A new object borrows the shared runtime shader until its own text is parsed, so it can be asked
// about passes and tags before that. PostLoad works on the shared runtime shader, so it is left
// out for objects created off the main thread; these get theirs with the parse in AwakeFromLoad.
Shader::Shader(const MemLabelId& label, ObjectCreationMode mode) : TextAsset(label, mode)
{
    if (s_DefaultRuntimeShader == nullptr)
        Prismel::InitPrismel();
    m_RuntimeShader = s_DefaultRuntimeShader;
    if (mode != kCreateObjectFromNonMainThread)
        PostLoad();
}

// The static pointers are cleared so that the next request looks the built-in shader up again. If
// this is the default shader, its runtime shader is not freed here, as others may still borrow it;
// DeleteDefaultPrismelShader does that.
Shader::~Shader()
{
    if (s_DefaultShader == this)
        s_DefaultShader = nullptr;
    if (s_ScreenClearShader == this)
        s_ScreenClearShader = nullptr;
    DestroyOwnRuntimeShader();
}

// Called before the runtime shader is deleted, so that immediate drawing does not go on with
// channels set for it. The current shader's id is kept; only the channels are dropped.
void Shader::ResetScriptingState()
{
    if (GetInstanceID() == s_ScriptingCurrentShader)
        s_ScriptingCurrentChannels = nullptr;
}

// Leaves m_RuntimeShader null even when it was the borrowed default, so the caller must install
// another or leave the shader to be parsed again. The caster pass points into the runtime shader
// and has to go with it. A second call does nothing more, which Build relies on after PreParse.
void Shader::DestroyOwnRuntimeShader()
{
    if (m_RuntimeShader != nullptr && m_RuntimeShader != s_DefaultRuntimeShader)
    {
        ResetScriptingState();
        KORVI_DELETE(m_RuntimeShader, kMemShader);
    }
    m_RuntimeShader = nullptr;
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
}

void Shader::MainThreadCleanup()
{
    DestroyOwnRuntimeShader();
    Material::ResetAllCachedMaterialData(this);
}

// The object's own name wins; the name found in the text by the last build is used when that is
// null or empty.
const char* Shader::GetNamedObjectName() const
{
    const char* name = NamedObject::GetName();
    return name != nullptr && name[0] != '\0' ? name : m_ShaderName.c_str();
}

template<class TransferFunction>
void Shader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kClassVersion);
    // Locals, filled only when reading. Writing therefore stores size 0 and an empty blob, and a
    // shader read back from such data is built from its text.
    uint32_t decompressedSize = 0;
    std::vector<uint8_t> compressed;
    transfer.Transfer(decompressedSize, "decompressedSize");
    transfer.Transfer(compressed, "m_SubProgramBlob");
    transfer.Align();
    if (transfer.IsReading())
        ReadBlob(decompressedSize, compressed);
    transfer.Transfer(m_Dependencies, "m_Dependencies");
    // Written data is marked as baked whatever this object's own flag says, and the object's flag
    // stays as it was. Reading takes the stored flag over.
    bool baked = transfer.IsWriting() ? true : m_ShaderIsBaked;
    transfer.Transfer(baked, "m_ShaderIsBaked", kShaderIsBakedMetaFlags);
    transfer.Align();
    if (transfer.IsReading())
        m_ShaderIsBaked = baked;
}

// Each failure here leaves m_DecompressedBlob empty, which counts as having no blob, so loading
// goes on from the text. The old blob is cleared first, so a reload without one does not keep
// stale data.
void Shader::ReadBlob(uint32_t decompressedSize, const std::vector<uint8_t>& compressed)
{
    m_DecompressedBlob.clear();
    if (compressed.empty() || decompressedSize == 0)
        return;
    // Checked before the buffer is sized, so a damaged size field cannot ask for a huge
    // allocation. The size must stay under a fixed limit and also be plausible for the number of
    // compressed bytes; the product is formed in 64 bits so it cannot wrap.
    if (decompressedSize > kMaxDecompressedBlobSize || static_cast<uint64_t>(decompressedSize) > kMaxBlobExpansion * static_cast<uint64_t>(compressed.size()))
    {
        ErrorStringObject("Shader blob size is out of range; the shader is parsed from its text", this);
        return;
    }
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4HC, kMemTempAlloc);
    if (decompressor == nullptr)
        return;
    m_DecompressedBlob.resize(decompressedSize);
    size_t in = compressed.size(), out = decompressedSize;
    const bool ok = decompressor->DecompressMemory(compressed.data(), &in, m_DecompressedBlob.data(), &out);
    KORVI_DELETE(decompressor, kMemTempAlloc);
    // The output must have exactly the announced size: resize filled the buffer with zeros, and a
    // short result would leave those standing as data. GetBlobData later relies on the index
    // having passed this check.
    if (!ok || out != decompressedSize || !IsValidBlobIndex(m_DecompressedBlob))
    {
        ErrorStringObject("Shader blob is damaged; the shader is parsed from its text", this);
        m_DecompressedBlob.clear();
    }
}

// A blob whose index does not hold up is replaced by an empty one, so GetBlobData can read the
// index without checking the offsets again.
void Shader::SetDecompressedBlob(const std::vector<uint8_t>& blob)
{
    m_DecompressedBlob = IsValidBlobIndex(blob) ? blob : std::vector<uint8_t>();
}

// The pointer leads into m_DecompressedBlob and is valid until that changes, at the latest when
// Build clears it. For index 1 the offset is read at byte 12 and the length at byte 16. On failure
// data is null and size 0.
bool Shader::GetBlobData(unsigned index, const unsigned char*& data, unsigned& size) const
{
    data = nullptr;
    size = 0;
    if (m_DecompressedBlob.size() < 4 || index >= ReadWord(m_DecompressedBlob, 0))
        return false;
    data = m_DecompressedBlob.data() + ReadWord(m_DecompressedBlob, 4 + 8ull * index);
    size = ReadWord(m_DecompressedBlob, 8 + 8ull * index);
    return true;
}

// Lets go of the borrowed default and marks the shader as waiting, but does not parse, as the work
// list is for the main thread. A shader that already has its own runtime shader is left alone.
void Shader::AwakeFromLoadThreaded()
{
    if (m_RuntimeShader == s_DefaultRuntimeShader)
    {
        m_RuntimeShader = nullptr;
        m_ShadowCasterPass = nullptr;
        m_ShadowCasterPassIndex = 0;
        m_NeedsParsing = true;
    }
}

// Covers shaders that did not pass through AwakeFromLoadThreaded and still hold the default. If
// nothing is waiting and a runtime shader exists, ParseAndPostLoad returns at once.
void Shader::AwakeFromLoad(AwakeFromLoadMode mode)
{
    TextAsset::AwakeFromLoad(mode);
    if (m_RuntimeShader == s_DefaultRuntimeShader)
        m_NeedsParsing = true;
    ParseAndPostLoad();
}

// Parses this one shader directly, without the work list and without PostLoad, so active
// sub-shader and caster pass are not chosen until PostLoad is called.
void Shader::Parse()
{
    ShaderErrors errors;
    Build(PreParse(errors), errors);
}

// First half of a parse: text to model. The model may be null, and belongs to the caller until it
// is handed to Build, which deletes it. The old runtime shader is already gone here, so
// m_RuntimeShader stays null until Build. The shader remains marked as waiting in between. Without
// a graphics device the text is read for the null renderer.
Prismel::ParserShader* Shader::PreParse(ShaderErrors& errors)
{
    m_NeedsParsing = true;
    DestroyOwnRuntimeShader();
    const int renderer = IsGfxDevice() ? GetGfxDevice().GetRenderer() : kGfxRendererNull;
    errors.ClearNonProgramErrors();
    return PreParseShader(m_Script.c_str(), m_Script.size(), renderer, errors);
}

// Second half of a parse: takes over the model, which may be null, and leaves either a runtime
// shader of its own or the default. PostLoad must follow.
void Shader::Build(Prismel::ParserShader* parsed, ShaderErrors& errors)
{
    PROFILER_AUTO(gShaderParseMarker, this);
    m_NeedsParsing = false;
    DestroyOwnRuntimeShader();
    m_RuntimeShader = BuildParsedShader(parsed, m_Dependencies, m_ShaderIsBaked, errors, this);
    delete parsed;
    // The blob is needed only while the programs are built. Clearing a vector keeps its capacity,
    // so shrink_to_fit asks for the memory back. A later parse of the same object starts from the
    // text alone.
    m_DecompressedBlob.clear();
    m_DecompressedBlob.shrink_to_fit();
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    // Read from the parser's global last name, not from the model, so that name must be this
    // shader's when Build runs. ParseWithWorkList sets it again for this reason, as other texts
    // may have been read since.
    m_ShaderName = LastParsedShaderName().c_str();
    if (m_RuntimeShader == nullptr)
    {
        printf_console("WARNING: Shader ");
        printf_console("Unsupported: '%s' - Setting to default shader.\n", m_ShaderName.c_str());
        m_RuntimeShader = s_DefaultRuntimeShader;
    }
    else if (m_RuntimeShader->GetSubShaderCount() == 0)
    {
        printf_console("ERROR: Shader ");
        printf_console("%s - Has No SubShaders - Setting to default shader.\n", m_ShaderName.c_str());
        char message[256];
        snprintf(message, sizeof(message), "No valid subshaders in '%s'.shader", GetScriptClassName().c_str());
        DebugStringToFile(message, 0, "Runtime/Shaders/Shader", 466, kError, GetInstanceID());
        // This runtime shader exists but has nothing to draw with. It was just built and is not
        // shared, so it is deleted here before the default takes its place.
        KORVI_DELETE(m_RuntimeShader, kMemShader);
        m_RuntimeShader = s_DefaultRuntimeShader;
    }
}

namespace
{
    // Shaders name one another (fallbacks, used passes, dependencies), and
    // a named shader may still wait for its parse. Parsing it from inside
    // the parse that names it would nest one parse per link, and stored data
    // may chain thousands. So a parse runs from a work list: a shader's text
    // is read first; every shader it names that still waits is put on the
    // list above it and read in turn, deepest first; a shader is built only
    // when nothing above it is left, so what it names is ready and no build
    // parses another. A shader named more than kMaxShaderNesting links below
    // the first is not read for it and counts as missing (logged); one the
    // list leads back to (a cycle) has nothing to give. Main thread only.
    struct ParseWork
    {
        // One shader on the list. The depth counts links from the shader the parse began with,
        // which has 0. The read flag tells the first visit, which reads the text, from a later
        // one, which builds. The model is held between the two visits, with the errors and the
        // name that belong to it.
        ParseWork(Shader* s, int d) : shader(s), depth(d) {}
        Shader* shader;
        int depth;
        bool read = false;
        Prismel::ParserShader* parsed = nullptr;
        ShaderErrors errors;
        KorviStr name;
    };
    // Not null while a work list runs. ParseAndPostLoad tests it to keep a lookup inside a build
    // from starting a second list.
    std::vector<std::unique_ptr<ParseWork> >* s_ParseWorkList = nullptr;

    // The shader names a parsed model looks up while it is built.
    void NamedShaders(const Prismel::ParserShader& parsed, std::vector<std::string>& names)
    {
        // A shader that names itself as fallback is left out, as it has nothing to wait for.
        if (!parsed.fallbackName.empty() && parsed.fallbackName != parsed.name)
            names.push_back(parsed.fallbackName);
        for (const auto& d : parsed.dependencies)
            names.push_back(d.second);
        for (const Prismel::ParserSubShader* sub : parsed.subShaders)
            for (const Prismel::ParserBasePass* pass : sub->passes)
                if (pass->kind == Prismel::ParserBasePass::kUsePass)
                {
                    const std::string& used = static_cast<const Prismel::ParserUsePass*>(pass)->name;
                    // The last part of a used pass is the pass name and the rest is the shader:
                    // "A/B/PASS" gives "A/B". A name with no slash, or with its only slash in
                    // front, holds no shader name and is skipped.
                    const size_t slash = used.rfind('/');
                    if (slash != std::string::npos && slash != 0)
                        names.push_back(used.substr(0, slash));
                }
    }
}

// If A falls back to B and B to C, A is read and B put above it, B is read and C put above it,
// then C is built, then B, then A. Each finds what it names ready, and the call stack does not
// grow with the chain.
void Shader::ParseWithWorkList()
{
    std::vector<std::unique_ptr<ParseWork> > list;
    std::unordered_set<const Shader*> listed;
    s_ParseWorkList = &list;
    list.emplace_back(new ParseWork(this, 0));
    listed.insert(this);
    std::vector<std::string> names;
    std::vector<Shader*> waiting;
    while (!list.empty())
    {
        // The list holds pointers, so this reference stays good when the list grows and moves its
        // elements further down.
        ParseWork& work = *list.back();
        if (!work.read)
        {
            work.read = true;
            work.parsed = work.shader->PreParse(work.errors);
            work.name = LastParsedShaderName();
            names.clear();
            waiting.clear();
            if (work.parsed != nullptr)
                NamedShaders(*work.parsed, names);
            // What the build's lookups may parse: the named shaders of the
            // table, or every entry of a baked shader's own list (it finds
            // names by parsing its entries in turn).
            if (!names.empty() && work.shader->m_ShaderIsBaked)
            {
                for (const PPtr<Shader>& d : work.shader->m_Dependencies)
                    if (Shader* named = d)
                        waiting.push_back(named);
            }
            else if (ScriptMapper* mapper = GetScriptMapperPtr())
                for (const std::string& name : names)
                    if (Shader* named = mapper->FindShader(name))
                        waiting.push_back(named);
            const size_t before = list.size();
            bool tooDeep = false;
            for (Shader* named : waiting)
            {
                // Shaders already parsed need no work. The listed set stops a cycle from going
                // round for ever, and also keeps a shader that is named twice, say as fallback and
                // for a used pass, from being put on the list twice.
                if (!named->GetNeedsParsing() || listed.count(named) != 0)
                    continue;
                // A shader at the depth limit is still read and built, but what it names is not
                // added. The flag gives one message per shader, however many names are dropped.
                if (work.depth >= Prismel::kMaxShaderNesting)
                {
                    tooDeep = true;
                    continue;
                }
                list.emplace_back(new ParseWork(named, work.depth + 1));
                listed.insert(named);
            }
            if (tooDeep)
                printf_console("Shader '%s': the shaders it names nest deeper than %d fallbacks and used passes; those past it are treated as missing\n",
                    work.name.c_str(), int(Prismel::kMaxShaderNesting));
            // Something was put on top and has to be finished first; this shader is built when it
            // is on top again. If nothing was added, the build follows in this same round.
            if (list.size() != before)
                continue;
        }
        // Built under its own name, as its build logs and names its programs.
        LastParsedShaderName() = work.name;
        // Moved out before pop_back, which would otherwise destroy the entry while it is needed
        // for the build. The shader may leave the listed set, as Build clears its waiting mark and
        // the test above then keeps it off the list.
        std::unique_ptr<ParseWork> done = std::move(list.back());
        list.pop_back();
        listed.erase(done->shader);
        done->shader->Build(done->parsed, done->errors);
        done->shader->PostLoad();
    }
    // The list is a local, so the pointer must not outlive this call; while it is set no other
    // parse can start.
    s_ParseWorkList = nullptr;
}

// Takes the first caster in sub-shader order. The index counts passes within the sub-shader where
// the pass was found, not over the whole shader.
void Shader::FindShadowCasterPass()
{
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    if (m_RuntimeShader == nullptr)
        return;
    for (int s = 0; s < m_RuntimeShader->GetSubShaderCount(); s++)
    {
        const Prismel::SubShader& sub = m_RuntimeShader->GetSubShader(s);
        for (int p = 0; p < sub.GetValidPassCount(); p++)
        {
            if (sub.GetPass(p)->IsShadowCasterPass())
            {
                m_ShadowCasterPass = sub.GetPass(p);
                m_ShadowCasterPassIndex = p;
                return;
            }
        }
    }
}

// Lets the runtime shader make its choices among its sub-shaders, then looks for the caster. To be
// run again when the sub-shader list changes, as the stored pass pointer and index refer to the
// list as it was.
void Shader::PostLoad()
{
    if (m_RuntimeShader == nullptr)
    {
        m_ShadowCasterPass = nullptr;
        m_ShadowCasterPassIndex = 0;
        return;
    }
    m_RuntimeShader->PostLoad();
    FindShadowCasterPass();
}

void Shader::ParseAndPostLoad()
{
    // A null runtime shader leads to a parse even when nothing is marked as waiting, as after
    // MainThreadCleanup or DeleteDefaultPrismelShader.
    if (!m_NeedsParsing && m_RuntimeShader != nullptr)
        return;
    // Asked from inside a build (a lookup of a shader the work list did not
    // read first: a cycle, or one past the nesting bound): it stays waiting.
    if (s_ParseWorkList != nullptr)
        return;
    ParseWithWorkList();
}

// Returns false when the new text ended on the shared default. The caster fields are cleared
// before the parse because they point into the runtime shader it destroys.
bool Shader::SetScript(const core::string& text)
{
    // Only the materials built for this shader: the others keep what their
    // runtime sheets hold beyond the saved form (matrices, arrays).
    Material::ResetAllCachedMaterialData(this);
    SetScriptDontDirty(text);
    m_NeedsParsing = true;
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    ParseAndPostLoad();
    return m_RuntimeShader != s_DefaultRuntimeShader;
}

// Goes in two steps: the runtime shader turns the dependency's name into a shader name, and that
// is looked up. The lookup may parse the target and, if this shader is not baked, add it to
// m_Dependencies, so this is not const.
Shader* Shader::GetDependency(const std::string& name)
{
    const std::string* target = m_RuntimeShader != nullptr ? m_RuntimeShader->GetDependency(name) : nullptr;
    if (target == nullptr || target->empty())
        return nullptr;
    return FindPrismelShader(*target, m_Dependencies, m_ShaderIsBaked);
}

bool Shader::IsSupported() const
{
    return m_RuntimeShader != s_DefaultRuntimeShader;
}

int Shader::GetActiveSubShaderIndex() const
{
    return m_RuntimeShader != nullptr ? m_RuntimeShader->GetActiveSubShaderIndex() : 0;
}

// A sub-shader that casts no shadows gives null. One that casts but has no caster pass of its own
// uses the shader-wide pass found by FindShadowCasterPass, which may be null too. In that case
// passIndex belongs to the sub-shader holding that pass, not to the one asked about.
Prismel::Pass* Shader::GetShadowCasterPassToUse(int subShaderIndex, int& passIndex) const
{
    passIndex = 0;
    if (m_RuntimeShader == nullptr || subShaderIndex < 0 || subShaderIndex >= m_RuntimeShader->GetSubShaderCount())
        return nullptr;
    const Prismel::SubShader& sub = m_RuntimeShader->GetSubShader(subShaderIndex);
    if (!sub.GetCastsShadows())
        return nullptr;
    if (sub.GetShadowCasterPassIndex() < 0)
    {
        passIndex = m_ShadowCasterPassIndex;
        return m_ShadowCasterPass;
    }
    passIndex = sub.GetShadowCasterPassIndex();
    return sub.GetPass(passIndex);
}

// The first sub-shader with the value wins; -1 means that none has it or that there is no runtime
// shader.
int Shader::GetSubShaderWithTagValue(int tagNameID, int tagValueID) const
{
    if (m_RuntimeShader == nullptr)
        return -1;
    for (int i = 0; i < m_RuntimeShader->GetSubShaderCount(); i++)
        if (m_RuntimeShader->GetSubShader(i).GetTag(tagNameID) == tagValueID)
            return i;
    return -1;
}

int Shader::GetMaximumShaderLOD() const
{
    return m_RuntimeShader != nullptr ? m_RuntimeShader->GetMaximumShaderLOD() : -1;
}

void Shader::SetMaximumShaderLOD(int lod)
{
    if (m_RuntimeShader != nullptr && lod != m_RuntimeShader->GetMaximumShaderLOD())
        m_RuntimeShader->SetMaximumShaderLOD(lod);
}

ShaderPropertySheet* Shader::CreatePropertySheet(const MemLabelId& label) const
{
    return m_RuntimeShader != nullptr ? m_RuntimeShader->CreatePropertySheet(label) : nullptr;
}

// Looked up on first use, and again on later calls while it is not found. The runtime shader is
// copied at that moment, so it must be built by then for others to borrow it.
Shader* Shader::GetDefault()
{
    if (s_DefaultShader == nullptr)
    {
        s_DefaultShader = static_cast<Shader*>(GetBuiltinResourceManager().GetResource(Shader::GetClassIDStatic(), "Internal-ErrorShader.shader"));
        if (s_DefaultShader != nullptr)
            s_DefaultRuntimeShader = s_DefaultShader->m_RuntimeShader;
    }
    return s_DefaultShader;
}

void Shader::SetDefaultShaderForTests(Shader* shader)
{
    s_DefaultShader = shader;
    s_DefaultRuntimeShader = shader != nullptr ? shader->m_RuntimeShader : nullptr;
}

bool Shader::LoadDefaultShaders()
{
    // Both are tested because the resource may be found and still have no runtime shader to lend.
    if (GetDefault() != nullptr && s_DefaultRuntimeShader != nullptr)
        return true;
    ErrorString("The built-in error shader \"Internal-ErrorShader.shader\" is missing or unusable; shaders cannot be set up");
    return false;
}

Shader* Shader::GetScreenClearShader()
{
    if (s_ScreenClearShader == nullptr)
        s_ScreenClearShader = static_cast<Shader*>(GetBuiltinResourceManager().GetResource(Shader::GetClassIDStatic(), "Internal-Clear.shader"));
    return s_ScreenClearShader;
}

int Shader::GetGlobalMaximumShaderLOD()
{
    return Prismel::g_GlobalMaximumShaderLOD;
}

void Shader::SetGlobalMaximumShaderLOD(int lod)
{
    if (lod == Prismel::g_GlobalMaximumShaderLOD)
        return;
    // Set before the loop, so that PostLoad chooses sub-shaders by the new limit. The caster
    // search looks through all sub-shaders whatever the limit, so the runtime shaders' own
    // PostLoad is enough.
    Prismel::g_GlobalMaximumShaderLOD = lod;
    dynamic_array<Object*> shaders(kMemTempAlloc);
    Object::FindObjectsOfType(Shader::GetClassIDStatic(), shaders);
    for (Object* o : shaders)
        if (Prismel::IntShader* runtime = static_cast<Shader*>(o)->m_RuntimeShader)
            runtime->PostLoad();
}

// Only notes the shader; its runtime shader stays in place until HandleShadersWithErrors, so a
// draw under way can finish with it. A null shader is noted as 0 and adds to the pending count.
void Shader::MarkShaderHasErrors(const Shader* shader)
{
    s_ShadersWithErrors.push_back(shader != nullptr ? shader->GetInstanceID() : 0);
}

void Shader::MarkShaderStateNotSupported(const Shader* shader)
{
    s_ShadersWithUnsupportedStates.push_back(shader != nullptr ? shader->GetInstanceID() : 0);
}

size_t Shader::GetPendingErrorCount()
{
    return s_ShadersWithErrors.size() + s_ShadersWithUnsupportedStates.size();
}

void Shader::HandleShadersWithErrors()
{
    if (s_ShadersWithErrors.empty() && s_ShadersWithUnsupportedStates.empty())
        return;
    // A shader is listed once per failed draw: each is handled once.
    std::vector<Shader*> trimmed, replaced;
    // These go first because they can add to the error list. A shader with two sub-shaders that
    // loses one is trimmed and goes on; if it loses both, its id joins s_ShadersWithErrors and the
    // next loop gives it the default.
    for (int id : s_ShadersWithUnsupportedStates)
    {
        Shader* shader = PPtr<Shader>(id);
        if (shader == nullptr || shader->m_RuntimeShader == nullptr || shader->m_RuntimeShader == s_DefaultRuntimeShader ||
            std::find(trimmed.begin(), trimmed.end(), shader) != trimmed.end())
            continue;
        trimmed.push_back(shader);
        shader->m_RuntimeShader->RemoveUnsupportedSubShaders();
        if (shader->m_RuntimeShader->GetSubShaderCount() == 0)
            s_ShadersWithErrors.push_back(id);
        else
        {
            // The sub-shaders left move up: the active one, the render paths'
            // and the queue are chosen again among them, as the indices of
            // the old list name other sub-shaders now or none; so is the caster.
            shader->PostLoad();
        }
    }
    s_ShadersWithUnsupportedStates.clear();
    for (int id : s_ShadersWithErrors)
    {
        Shader* shader = PPtr<Shader>(id);
        // This also handles duplicates: once a shader has been given the default, its further ids
        // stop here, so no search through the replaced list is needed.
        if (shader == nullptr || shader->m_RuntimeShader == nullptr || shader->m_RuntimeShader == s_DefaultRuntimeShader)
            continue;
        // The error shader itself failing has nothing to fall back to.
        if (shader == s_DefaultShader)
            continue;
        shader->DestroyOwnRuntimeShader();
        shader->m_RuntimeShader = s_DefaultRuntimeShader;
        replaced.push_back(shader);
    }
    s_ShadersWithErrors.clear();
    // Only the materials of these shaders: the others keep what their
    // runtime sheets hold beyond the saved form (matrices, arrays). A shader
    // now standing in with the error shader rebuilds its materials; one that
    // lost sub-shaders keeps their properties and recomputes their hashes.
    for (Shader* shader : trimmed)
        if (std::find(replaced.begin(), replaced.end(), shader) == replaced.end())
            InvalidateStateHashesOnMaterialsWithShader(shader);
    for (Shader* shader : replaced)
        Material::ResetAllCachedMaterialData(shader);
}

// The default shader itself is among those that let go, as its own pointer is the same one.
// Shaders with a runtime shader of their own are not touched.
void Shader::DeleteDefaultPrismelShader()
{
    if (s_DefaultRuntimeShader == nullptr)
        return;
    // Every shader standing in with it lets go first, so none keeps a freed one.
    dynamic_array<Object*> shaders(kMemTempAlloc);
    Object::FindObjectsOfType(Shader::GetClassIDStatic(), shaders);
    for (Object* o : shaders)
    {
        Shader* shader = static_cast<Shader*>(o);
        if (shader->m_RuntimeShader == s_DefaultRuntimeShader)
        {
            shader->m_RuntimeShader = nullptr;
            shader->m_ShadowCasterPass = nullptr;
            shader->m_ShadowCasterPassIndex = 0;
        }
    }
    KORVI_DELETE(s_DefaultRuntimeShader, kMemShader);
}

// The shared runtime shader is deleted while the rest of the shader system is still up.
void CleanupShaders()
{
    Shader::DeleteDefaultPrismelShader();
    Prismel::CleanupPrismel();
}

// A missing shader, or one without a runtime shader, does not stop batching. In the mode that
// depends on fading, a lodFade of 0.5 disables batching and exactly 0 allows it.
bool ShaderDisablesBatching(Shader* shader, float lodFade)
{
    if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
        return false;
    const int mode = shader->GetRuntimeShader()->GetDisableBatching();
    return mode == Prismel::IntShader::kBatchingDisabled || (mode == Prismel::IntShader::kBatchingDisabledWhenLodFading && lodFade != 0.0f);
}

IMPLEMENT_OBJECT_SERIALIZE(Shader)

void RegisterClass_Shader()
{
    RegisterInitializeClassCallback(Shader::GetClassIDStatic(), &Shader::RegisterClass, nullptr, nullptr, nullptr);
}
