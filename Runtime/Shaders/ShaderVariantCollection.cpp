/*
 * Keeps, for a shader, a sorted list of distinct variants, a variant being a pass type plus a
 * keyword set, and can draw them ahead of time so that their first real use does not pay the
 * set-up cost. Adding, removing, lookup and loading rely on the same ordering of variants, which
 * allows binary search. Both warm-up functions open a device frame first, then build the shared
 * triangle, then set the matrices, and feed a private copy of the shared pass context to the
 * draws. One walks the collection's own list, the other the keyword sets of the programs in the
 * loaded shaders. Edits to the list clear the flag that lets a repeated collection warm-up return
 * at once.
 */
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include <algorithm>
#include <cstring>
#include <set>
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation gWarmupCollectionMarker("ShaderVariantCollection.WarmupShaders");
    const ProfilerInformation gWarmupAllMarker("Shader.WarmupAllShaders");

    // Both ends are inclusive, so kMaxPassType itself is accepted.
    bool IsValidPassType(ShaderPassType type) { return type >= 0 && type <= ShaderVariantCollection::kMaxPassType; }

    ShaderVariantCollection::VariantInfo MakeVariantInfo(ShaderPassType passType, const ShaderKeywordSet& keywords)
    {
        ShaderVariantCollection::VariantInfo info;
        info.keywords = keywords;
        info.passType = passType;
        return info;
    }

    // The shader's sorted variants (of a const or a writable map), or null
    // when the shader is absent or the pass type is not one of the table's.
    template<class Map>
    auto FindVariants(Map& shaders, Shader* shader, ShaderPassType passType) -> decltype(&shaders.begin()->second.variants)
    {
        if (shader == nullptr || !IsValidPassType(passType))
            return nullptr;
        // Uses find and not operator[], so a lookup never adds an empty entry and also compiles
        // for a const map. The result points into the map entry, so it must not be kept across
        // changes to the collection.
        auto entry = shaders.find(PPtr<Shader>(shader));
        return entry != shaders.end() ? &entry->second.variants : nullptr;
    }

    // Opens a device frame unless one is open; usable when the device is.
    class WarmupFrame
    {
    public:
        WarmupFrame() : m_Device(IsGfxDevice() ? &GetGfxDevice() : nullptr)
        {
            if (m_Device == nullptr)
                return;
            // Only a frame begun here may be ended here. If the caller is already inside a frame,
            // m_Began stays false and the destructor leaves that frame open. It also stays false
            // without a device, which keeps the destructor from using a null pointer.
            m_Began = !m_Device->IsInsideFrame();
            if (m_Began)
                m_Device->BeginFrame();
            m_Usable = m_Device->IsValidState();
        }
        ~WarmupFrame()
        {
            if (m_Began)
                m_Device->EndFrame();
        }
        bool IsUsable() const { return m_Usable; }
        // Dereferences without a check, so call it only after IsUsable has returned true.
        GfxDevice& Device() { return *m_Device; }

    private:
        GfxDevice* m_Device;
        bool m_Began = false;
        bool m_Usable = false;
    };

    // One zero triangle of the 60-byte default format from the device's
    // dynamic buffer, drawn for every variant.
    class WarmupGeometry
    {
    public:
        enum { kStride = 60, kVertexCount = 3, kPrimitiveType = 1 };
        explicit WarmupGeometry(GfxDevice& device) : m_Device(device)
        {
            // Draw uses the format pointer unchecked, so a missing format must leave the geometry
            // invalid here.
            if (device.GetRenderer() == kGfxRendererNull || gMeshVertexFormatFull60.GetMeshVertexFormat() == nullptr)
                return;
            DynamicVBO& vbo = device.GetDynamicVBO();
            void* vertices = nullptr;
            void* indices = nullptr;
            // Requests three vertices of 60 bytes and no indices; the memset below therefore
            // clears 180 bytes. All corners coincide at the origin, so the triangle covers no
            // pixels while the draw call is still issued.
            if (!vbo.GetChunk(kStride, kVertexCount, 0, static_cast<GfxPrimitiveType>(kPrimitiveType), &vertices, &indices, &m_Chunk) ||
                vertices == nullptr)
                return;
            memset(vertices, 0, kStride * kVertexCount);
            // The chunk is released once, after it is filled, and its handle is then reused by
            // Draw for all variants.
            vbo.ReleaseChunk(m_Chunk, kVertexCount, 0);
            m_Valid = true;
        }
        bool IsValid() const { return m_Valid; }
        void Draw(const ChannelAssigns& channels)
        {
            MeshVertexFormat* format = gMeshVertexFormatFull60.GetMeshVertexFormat();
            // The vertex declaration is looked up per draw because it depends on the channels the
            // applied pass reads, which can differ between variants.
            m_Device.GetDynamicVBO().DrawChunk(m_Chunk, channels, format->GetAvailableChannels(),
                format->GetVertexDeclaration(channels.GetSourceMap(), nullptr), nullptr, 0);
        }

    private:
        GfxDevice& m_Device;
        DynamicVBOChunkHandle m_Chunk;
        bool m_Valid = false;
    };

    // The matrices of the warm-up draws, restored afterwards.
    struct WarmupMatrices
    {
        // Members are constructed before this body runs, so saved already exists when the ortho
        // matrix replaces the caller's matrices.
        explicit WarmupMatrices(GfxDevice& device) { LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device); }
        DeviceMVPMatricesState saved;
    };

    // Applies the pass for keywords and draws the triangle; true when drawn.
    bool WarmupPass(Prismel::Pass& pass, Shader& shader, ShaderPassContext& context, const ShaderKeywordSet& keywords, WarmupGeometry& geometry)
    {
        // Overwrites the whole set, so no keyword from the previous variant leaks into this one.
        context.keywords = keywords;
        const ChannelAssigns* channels =
            pass.ApplyPass(0, shader.GetRuntimeShader()->GetDefaultProperties(), context, &shader, 0, nullptr, nullptr);
        // Without channels there is nothing to bind the vertices to, so the draw is skipped and
        // the caller does not count it.
        if (channels == nullptr)
            return false;
        geometry.Draw(*channels);
        return true;
    }
}

// Orders by pass type first, then by keyword bits as if the words formed one large number with the
// last word most significant. With two words, {9, 0} sorts before {5, 1}, because word 1 decides
// before word 0 is looked at. The binary searches depend on this order, so changing it affects all
// lists held in memory.
bool ShaderVariantCollection::VariantInfo::operator<(const VariantInfo& o) const
{
    if (passType != o.passType)
        return passType < o.passType;
    for (int w = ShaderKeywordSet::kWordCount - 1; w >= 0; w--)
        if (keywords.GetWord(w) != o.keywords.GetWord(w))
            return keywords.GetWord(w) < o.keywords.GetWord(w);
    return false;
}

template<class TransferFunction>
void ShaderVariantCollection::VariantInfo::Transfer(TransferFunction& transfer)
{
    KorviStr text;
    if (!transfer.IsReading())
        keywords::KeywordSetToString(keywords, text);
    transfer.Transfer(text, "keywords");
    // Keywords are replaced only when the property was really present in the data; otherwise the
    // set keeps its current value. Reset comes first so that no earlier keyword survives.
    if (transfer.IsReading() && transfer.DidReadLastProperty())
    {
        keywords.Reset();
        keywords::StringToKeywordSet(text, keywords);
    }
    transfer.Transfer(passType, "passType");
}

template<class TransferFunction>
void ShaderVariantCollection::ShaderInfo::Transfer(TransferFunction& transfer)
{
    // Stored as a set: reading sorts and drops repeated variants, whatever
    // order the writer's keyword ids gave them.
    std::set<VariantInfo> stored;
    if (!transfer.IsReading())
        stored.insert(variants.begin(), variants.end());
    transfer.Transfer(stored, "variants");
    // The set iterates in ascending order, so the vector arrives sorted and free of duplicates, as
    // lower_bound and binary_search require. It replaces the old list and does not merge with it.
    if (transfer.IsReading())
        variants.assign(stored.begin(), stored.end());
}

ShaderVariantCollection::ShaderVariantCollection(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

ShaderVariantCollection::~ShaderVariantCollection()
{
}

template<class TransferFunction>
void ShaderVariantCollection::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Shaders, "m_Shaders");
}

bool ShaderVariantCollection::AddVariant(Shader* shader, ShaderPassType passType, const ShaderKeywordSet& keywords)
{
    return AddVariant(PPtr<Shader>(shader), passType, keywords);
}

bool ShaderVariantCollection::AddVariant(PPtr<Shader> shader, ShaderPassType passType, const ShaderKeywordSet& keywords)
{
    // Tests the instance ID, which needs no access to the shader object. Rejecting bad input
    // before the map is indexed matters, because operator[] below creates an entry for an unknown
    // shader.
    if (shader.GetInstanceID() == 0 || !IsValidPassType(passType))
        return false;
    std::vector<VariantInfo>& variants = m_Shaders[shader].variants;
    const VariantInfo info = MakeVariantInfo(passType, keywords);
    // Finds the first variant not less than the new one, which is either its duplicate or the
    // place to insert it. With [A, C], adding B lands on C and gives [A, B, C]; adding C again
    // finds an equal element and returns false.
    auto it = std::lower_bound(variants.begin(), variants.end(), info);
    if (it != variants.end() && *it == info)
        return false;
    variants.insert(it, info);
    // One new variant makes the next WarmupShaders go through the whole collection again, not just
    // the addition.
    m_WarmedUp = false;
    return true;
}

bool ShaderVariantCollection::RemoveVariant(Shader* shader, ShaderPassType passType, const ShaderKeywordSet& keywords)
{
    std::vector<VariantInfo>* variants = FindVariants(m_Shaders, shader, passType);
    if (variants == nullptr)
        return false;
    const VariantInfo info = MakeVariantInfo(passType, keywords);
    auto it = std::lower_bound(variants->begin(), variants->end(), info);
    // lower_bound may stop at a larger neighbour, so equality must be checked before erasing.
    if (it == variants->end() || !(*it == info))
        return false;
    // The shader's entry stays in the map even when its last variant goes, so GetShaders still
    // lists it.
    variants->erase(it);
    m_WarmedUp = false;
    return true;
}

bool ShaderVariantCollection::ContainsVariant(Shader* shader, ShaderPassType passType, const ShaderKeywordSet& keywords) const
{
    const std::vector<VariantInfo>* variants = FindVariants(m_Shaders, shader, passType);
    return variants != nullptr && std::binary_search(variants->begin(), variants->end(), MakeVariantInfo(passType, keywords));
}

ShaderKeywordSet ShaderVariantCollection::KeywordNamesToSet(const std::vector<std::string>& names)
{
    ShaderKeywordSet set;
    for (const std::string& name : names)
    {
        // Trims spaces and tabs and skips blank names. For two spaces, FOO and a tab, first is 2
        // and last is 4, so substr(2, 3) yields FOO.
        const size_t first = name.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        const size_t last = name.find_last_not_of(" \t");
        set.Enable(keywords::Create(name.substr(first, last - first + 1).c_str()));
    }
    return set;
}

bool ShaderVariantCollection::AddVariant(Shader* shader, ShaderPassType passType, const std::vector<std::string>& keywordNames)
{
    // An empty or all-blank name list becomes the empty keyword set, which is a variant of its own
    // and not an error.
    return AddVariant(shader, passType, KeywordNamesToSet(keywordNames));
}

bool ShaderVariantCollection::RemoveVariant(Shader* shader, ShaderPassType passType, const std::vector<std::string>& keywordNames)
{
    return RemoveVariant(shader, passType, KeywordNamesToSet(keywordNames));
}

bool ShaderVariantCollection::ContainsVariant(Shader* shader, ShaderPassType passType, const std::vector<std::string>& keywordNames) const
{
    return ContainsVariant(shader, passType, KeywordNamesToSet(keywordNames));
}

int ShaderVariantCollection::GetVariantCount() const
{
    int count = 0;
    for (const auto& entry : m_Shaders)
        count += static_cast<int>(entry.second.variants.size());
    return count;
}

void ShaderVariantCollection::ClearVariants()
{
    m_Shaders.clear();
    m_WarmedUp = false;
}

std::vector<Shader*> ShaderVariantCollection::GetShaders() const
{
    std::vector<Shader*> shaders;
    // The stored reference is turned into a raw pointer, which can be null, so callers need the
    // same null test that WarmupShaders makes.
    for (const auto& entry : m_Shaders)
        shaders.push_back(entry.first);
    return shaders;
}

// Merges keywords over all pass types. Variants {A, B} and {B, C} give {A, B, C}, a combination
// that need not be in the collection itself. An unknown shader gives an empty set.
ShaderKeywordSet ShaderVariantCollection::GetShaderKeywordSetForShader(Shader* shader) const
{
    ShaderKeywordSet set;
    auto entry = m_Shaders.find(PPtr<Shader>(shader));
    if (entry != m_Shaders.end())
        for (const VariantInfo& v : entry->second.variants)
            set.Union(v.keywords);
    return set;
}

ShaderVariantCollection* ShaderVariantCollection::CreateShaderVariantCollection()
{
    Object* object = Object::Produce(GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    if (object == nullptr)
        return nullptr;
    // Defaults are set before AwakeFromLoad, so that step sees an initialised object.
    object->Reset();
    object->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    object->SetHideFlags(61);
    return static_cast<ShaderVariantCollection*>(object);
}

void ShaderVariantCollection::WarmupShaders()
{
    if (m_WarmedUp)
        return;
    m_WarmedUp = true;
    if (m_Shaders.empty())
        return;
    // Locals are destroyed in reverse order, so the matrices are put back before the frame is
    // ended. Keep the frame declared first.
    WarmupFrame frame;
    if (!frame.IsUsable() || g_SharedPassContext == nullptr)
        return;
    PROFILER_AUTO(gWarmupCollectionMarker, this);
    WarmupGeometry geometry(frame.Device());
    if (!geometry.IsValid())
        return;
    WarmupMatrices matrices(frame.Device());
    ShaderPassContext context;
    // The draws change the keywords of this copy, leaving the shared context's own set as it was.
    context.CopyFrom(*g_SharedPassContext);
    const int maximumLOD = Shader::GetGlobalMaximumShaderLOD();
    for (const auto& entry : m_Shaders)
    {
        Shader* shader = entry.first;
        if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
            continue;
        Prismel::IntShader& runtime = *shader->GetRuntimeShader();
        for (const VariantInfo& variant : entry.second.variants)
        {
            // Loaded variants never went through the pass type check in AddVariant, so a value
            // above the range can still turn up here.
            if (variant.passType > kMaxPassType)
                continue;
            Prismel::Pass* found = nullptr;
            for (int s = 0; s < runtime.GetSubShaderCount() && found == nullptr; s++)
            {
                const Prismel::SubShader& sub = runtime.GetSubShader(s);
                // A negative maximum means no limit. With a maximum of 200, a subshader of LOD 300
                // is skipped and one of LOD 200 is searched.
                if (maximumLOD >= 0 && sub.GetLOD() > maximumLOD)
                    continue;
                for (int p = 0; p < sub.GetValidPassCount() && found == nullptr; p++)
                    if (sub.GetPass(p)->GetLightMode() == variant.passType)
                        found = sub.GetPass(p);
            }
            if (found != nullptr && found->GetPassType() == Prismel::Pass::kPassNormal)
                WarmupPass(*found, *shader, context, variant.keywords, geometry);
        }
    }
}

// Keeps no warmed-up flag, so each call repeats the work, and unlike the collection's warm-up it
// applies no LOD limit.
void WarmupAllShaders()
{
    WarmupFrame frame;
    if (!frame.IsUsable() || g_SharedPassContext == nullptr)
        return;
    PROFILER_AUTO(gWarmupAllMarker, nullptr);
    const double start = GetTimeSinceStartup();
    WarmupGeometry geometry(frame.Device());
    if (!geometry.IsValid())
        return;
    WarmupMatrices matrices(frame.Device());
    std::set<const Prismel::Pass*> passesDone;
    std::set<const Prismel::Program*> programsDone;
    int shaderCount = 0, combinations = 0;
    dynamic_array<Object*> shaders(kMemTempAlloc);
    Object::FindObjectsOfType(Shader::GetClassIDStatic(), shaders);
    for (Object* o : shaders)
    {
        Shader& shader = *static_cast<Shader*>(o);
        if (shader.GetRuntimeShader() == nullptr)
            continue;
        ShaderPassContext context;
        context.CopyFrom(*g_SharedPassContext);
        shaderCount++;
        Prismel::IntShader& runtime = *shader.GetRuntimeShader();
        for (int s = 0; s < runtime.GetSubShaderCount(); s++)
        {
            const Prismel::SubShader& sub = runtime.GetSubShader(s);
            for (int p = 0; p < sub.GetValidPassCount(); p++)
            {
                Prismel::Pass& pass = *sub.GetPass(p);
                // A failed insert means the pass was met before. The type test comes first, so
                // other kinds of pass never enter the set.
                if (pass.GetPassType() != Prismel::Pass::kPassNormal || !passesDone.insert(&pass).second)
                    continue;
                Prismel::Program* vertex = pass.GetState().GetProgram(kShaderVertex);
                Prismel::Program* fragment = pass.GetState().GetProgram(kShaderFragment);
                Prismel::Program* program = fragment;
                // The program with more subprograms supplies the keyword sets, and a tie goes to
                // the fragment program. With 4 vertex and 6 fragment subprograms, the 6 fragment
                // sets are used. The result is null only when both are missing.
                if (vertex != nullptr && (fragment == nullptr || vertex->GetSubProgramCount() > fragment->GetSubProgramCount()))
                    program = vertex;
                if (program == nullptr)
                {
                    // A pass with neither program counts as one combination but issues no draw.
                    combinations++;
                    continue;
                }
                // A program shared by several passes is drawn only with the first pass that
                // selects it.
                if (!programsDone.insert(program).second)
                    continue;
                for (int v = 0; v < program->GetSubProgramCount(); v++)
                    if (WarmupPass(pass, shader, context, program->GetSubProgram(v)->GetKeywords(), geometry))
                        combinations++;
            }
        }
    }
    printf_console("Shader warmup: %i shaders %i combinations %.3fs\n", shaderCount, combinations, GetTimeSinceStartup() - start);
}

// The Transfer templates are defined in this source file, so the instantiations that serialization
// needs have to be made here too.
IMPLEMENT_OBJECT_SERIALIZE(ShaderVariantCollection)

void RegisterClass_ShaderVariantCollection()
{
    RegisterInitializeClassCallback(ShaderVariantCollection::GetClassIDStatic(), &ShaderVariantCollection::RegisterClass, nullptr, nullptr,
        nullptr);
}
