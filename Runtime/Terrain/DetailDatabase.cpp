/*
 * Keeps a terrain's painted detail objects as a square grid of patches and turns the detail
 * prototypes into mesh templates that share one texture atlas. Each patch lists the layers it
 * holds and, in the same order, one block of byte counts per layer; SetLayer writes these,
 * GetLayer and GetSupportedLayers read them, and ValidateDetails drops what does not fit.
 * RefreshPrototypes rebuilds the templates with unit texture coordinates, obtains the atlas and
 * then moves the coordinates into it, in that order. The atlas may be packed beforehand on the
 * loading thread; an instance ID of 0 marks it as not yet taken over by the main thread. Edits end
 * by notifying the terrain's users.
 */
#include "Runtime/Terrain/DetailDatabase.h"
#include <algorithm>
#include <set>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Geometry/TextureAtlas.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/SplatDatabase.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // Set on the atlas by both routes that make one, RefreshPrototypes and
    // GenerateTextureAtlasThreaded, so that it behaves alike whichever thread packed it.
    const int kDetailHideFlags = 61;
    const int kAtlasMaxSize = 2048;

    int ClampInt(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

    // The patches a rectangle of cells touches and, per patch, the local
    // cell range it covers: the walk shared by the three rectangle operations.
    template<class Visit>
    void ForEachPatchInRect(int patchCount, int samples, int xBase, int yBase, int width, int height, Visit visit)
    {
        // The ends are exclusive and 64-bit, since base plus width can exceed an int. With 8
        // samples, xBase 6 and width 10, xEnd is 16: patch 0 gets cells 6 to 8, patch 1 gets 0 to
        // 8, and patch 2 gets an empty range.
        const int64_t xEnd = int64_t(xBase) + width, yEnd = int64_t(yBase) + height;
        // patchCount must be at least 1, otherwise the upper bound becomes -1; the callers refuse
        // an empty grid first. A negative base starts at patch 0.
        const int px0 = ClampInt(xBase / samples, 0, patchCount - 1), px1 = ClampInt(int(std::min<int64_t>(xEnd / samples, INT32_MAX)), 0, patchCount - 1);
        const int py0 = ClampInt(yBase / samples, 0, patchCount - 1), py1 = ClampInt(int(std::min<int64_t>(yEnd / samples, INT32_MAX)), 0, patchCount - 1);
        for (int py = py0; py <= py1; ++py)
            for (int px = px0; px <= px1; ++px)
            {
                const int64_t ox = int64_t(px) * samples, oy = int64_t(py) * samples;
                // Translates the rectangle into this patch's own cells and cuts it to the patch:
                // cx0 is the first cell, cx1 one past the last.
                const int cx0 = int(std::clamp<int64_t>(xBase - ox, 0, samples - 1)), cx1 = int(std::clamp<int64_t>(xEnd - ox, 0, samples));
                const int cy0 = int(std::clamp<int64_t>(yBase - oy, 0, samples - 1)), cy1 = int(std::clamp<int64_t>(yEnd - oy, 0, samples));
                // An end lying exactly on a patch border selects one patch too many above; its
                // range comes out empty and is passed over here.
                if (cx0 >= cx1 || cy0 >= cy1)
                    continue;
                visit(px, py, cx0, cx1, cy0, cy1);
            }
    }

    // Empties the derived template only; the references, colours, sizes and other settings of the
    // prototype stay.
    void CleanupPrototype(DetailPrototype& prototype)
    {
        prototype.vertices.clear();
        prototype.normals.clear();
        prototype.uvs.clear();
        prototype.colors.clear();
        prototype.triangles.clear();
    }

    // The template of a prototype drawn from its object's mesh; false (and
    // nothing set) when the object does not carry one usable mesh.
    bool TemplateFromPrototypeMesh(DetailPrototype& prototype, Texture2D*& texture)
    {
        GameObject* object = prototype.prototype;
        if (object == nullptr)
            return false;
        Renderer* renderer = object->QueryComponent<Renderer>();
        MeshFilter* filter = object->QueryComponent<MeshFilter>();
        // One material exactly, because a prototype has a single texture slot in the atlas.
        if (renderer == nullptr || renderer->GetMaterialCount() != 1 || filter == nullptr)
            return false;
        Material* material = renderer->GetMaterial(0);
        Mesh* mesh = filter->GetSharedMesh();
        if (material == nullptr || mesh == nullptr)
            return false;
        const uint32_t count = mesh->GetVertexCount();
        dynamic_array<uint32_t> triangles(kMemTempAlloc);
        mesh->GetTriangles(triangles);
        // The last refusal, placed before the first write to the prototype. Texture coordinates
        // are required since the atlas step remaps them, and the vertex limit keeps vertex numbers
        // within 16 bits.
        if (count == 0 || !mesh->GetVertexData().HasChannel(kShaderChannelTexCoord0) || triangles.empty() || count > 65535)
            return false;
        prototype.vertices.resize(count);
        mesh->ExtractVertexArray(prototype.vertices.data());
        // White stands in for a mesh without colours, and straight up for one without normals
        // below, so these arrays have one entry per vertex either way.
        prototype.colors.assign(count, ColorRGBA32(255, 255, 255, 255));
        if (mesh->GetVertexData().HasChannel(kShaderChannelColor))
            mesh->ExtractColorArray(prototype.colors.data());
        prototype.normals.assign(count, Vector3f(0.0f, 1.0f, 0.0f));
        if (mesh->GetVertexData().HasChannel(kShaderChannelNormal))
            mesh->ExtractNormalArray(prototype.normals.data());
        prototype.uvs.resize(count);
        mesh->ExtractUvArray(0, &prototype.uvs[0].x, 2);
        prototype.triangles.assign(triangles.begin(), triangles.end());
        Texture* main = material->GetTexture(Prismel::FastPropertyName("_MainTex"));
        // A missing main texture, or one that is not a Texture2D, gives null here but is no
        // failure: the template is kept and only its atlas slot has no source.
        texture = main != nullptr && main->IsDerivedFrom(Texture2D::GetClassIDStatic()) ? static_cast<Texture2D*>(main) : nullptr;
        return true;
    }
}

const uint8_t DetailDatabase::kDitherTable[8][8] = {
    {1, 33, 9, 41, 3, 35, 11, 43},
    {49, 17, 57, 25, 51, 19, 59, 27},
    {13, 45, 5, 37, 15, 47, 7, 39},
    {61, 29, 53, 21, 63, 31, 55, 23},
    {4, 36, 12, 44, 2, 34, 10, 42},
    {52, 20, 60, 28, 50, 18, 58, 26},
    {16, 48, 8, 40, 14, 46, 6, 38},
    {64, 32, 56, 24, 62, 30, 54, 22},
};

namespace
{
    // The numbers both forms share, either way (lightmapFactor stays native).
    template<class From, class To>
    void CopyPrototypeNumbers(const From& src, To& dst)
    {
        // Works in both directions because the two structs use the same field names; a field added
        // to both must be added here too, or it is lost on the way to or from scripts.
        dst.healthyColor = src.healthyColor;
        dst.dryColor = src.dryColor;
        dst.minWidth = src.minWidth, dst.maxWidth = src.maxWidth;
        dst.minHeight = src.minHeight, dst.maxHeight = src.maxHeight;
        dst.noiseSpread = src.noiseSpread, dst.bendFactor = src.bendFactor;
        dst.renderMode = src.renderMode;
        dst.usePrototypeMesh = src.usePrototypeMesh;
    }
}

// Resolves both references to their objects and hands out the script wrappers. The template arrays
// are not passed on.
void DetailPrototypeToMono(const DetailPrototype& src, MonoDetailPrototype& dst)
{
    dst.prototype = Scripting::ScriptingWrapperFor(static_cast<GameObject*>(src.prototype));
    dst.prototypeTexture = Scripting::ScriptingWrapperFor(static_cast<Texture2D*>(src.prototypeTexture));
    CopyPrototypeNumbers(src, dst);
}

// Stores the references by instance ID. The template arrays and lightmapFactor of dst are left as
// they were; the templates are built later by RefreshPrototypes.
void DetailPrototypeToCpp(const MonoDetailPrototype& src, DetailPrototype& dst)
{
    dst.prototype = PPtr<GameObject>(Scripting::GetInstanceIDFor(src.prototype));
    dst.prototypeTexture = PPtr<Texture2D>(Scripting::GetInstanceIDFor(src.prototypeTexture));
    CopyPrototypeNumbers(src, dst);
}

DetailDatabase::~DetailDatabase()
{
    // A registered atlas went in MainThreadCleanup; one packed on the loading
    // thread and never handed over is only ours.
    if (m_AtlasTexture != nullptr && m_AtlasInstanceID == 0)
        delete_object_internal(m_AtlasTexture);
}

// --- Patches and densities ---

bool DetailDatabase::IsPatchEmpty(int px, int py) const
{
    // Tests for stored blocks, not for counts above zero. The two agree for patches edited by
    // SetLayer, which removes a layer once its block is all zeros.
    return PatchAt(px, py).numberOfObjects.empty();
}

bool DetailDatabase::IsPatchDirty(int px, int py) const
{
    return PatchAt(px, py).dirty;
}

void DetailDatabase::ResetDirtyDetails()
{
    for (DetailPatch& patch : m_Patches)
        patch.dirty = false;
}

void DetailDatabase::UpdateDetailPrototypesIfDirty()
{
    // RefreshPrototypes clears the flag as its last step, so repeated calls cost nothing until the
    // prototypes are marked again.
    if (m_PrototypesDirty)
        RefreshPrototypes();
}

void DetailDatabase::SetDetailResolution(int patchCount, int patchSamples)
{
    // A patch count of 0 is accepted and means no details; the samples must be at least 1 because
    // cell positions are divided by them. A refused call leaves the present grid as it is.
    if (patchCount < 0 || patchCount > kMaxPatchCount || patchSamples < 1 || patchSamples > kMaxPatchSamples)
    {
        ErrorStringObject(Format("Detail resolution %d x %d per patch is out of range", patchCount, patchSamples).c_str(), m_TerrainData);
        return;
    }
    m_PatchCount = patchCount;
    m_PatchSamples = patchSamples;
    // Cleared before resizing, since resize alone would keep old patches whose blocks have the
    // former sample count. Painted details are therefore dropped, not resampled.
    m_Patches.clear();
    m_Patches.resize(size_t(patchCount) * size_t(patchCount));
    SetDirty();
    // The renderers cache meshes per patch index: under a new grid those
    // would be drawn for other patches (and a repainted patch keep the old
    // grid's mesh), so they are dropped and rebuilt on demand.
    if (m_TerrainData != nullptr)
        m_TerrainData->NotifyUsers(TerrainData::kFlushAll);
}

// Copies one layer's counts into a row-major buffer of width x height. Cells in patches that lack
// the layer are not written, so the buffer must be zeroed beforehand for them to read as none.
void DetailDatabase::GetLayer(int xBase, int yBase, int width, int height, int layer, int* buffer) const
{
    if (m_PatchCount < 1)
    {
        ErrorStringObject("Terrain has zero detail resolution", m_TerrainData);
        return;
    }
    const int s = m_PatchSamples;
    ForEachPatchInRect(m_PatchCount, s, xBase, yBase, width, height, [&](int px, int py, int cx0, int cx1, int cy0, int cy1) {
        const DetailPatch& patch = PatchAt(px, py);
        for (size_t k = 0; k < patch.layerIndices.size(); ++k)
        {
            if (patch.layerIndices[k] != layer)
                continue;
            // Two index systems meet here. With 8 samples, xBase 6, yBase 0 and width 10, cell (2,
            // 1) of patch (1, 0) goes to buffer entry 1 * 10 + (8 + 2 - 6) = 14; as the patch's
            // second layer (k = 1) it is read from 64 + 8 + 2 = 74.
            for (int cy = cy0; cy < cy1; ++cy)
                for (int cx = cx0; cx < cx1; ++cx)
                    buffer[(int64_t(py) * s + cy - yBase) * width + (int64_t(px) * s + cx - xBase)] =
                        patch.numberOfObjects[k * size_t(s) * size_t(s) + size_t(cy) * size_t(s) + size_t(cx)];
        }
    });
}

void DetailDatabase::SetLayer(int xBase, int yBase, int width, int height, int layer, const int* buffer)
{
    // The layer must name an existing prototype, because ValidateDetails removes layers that do
    // not.
    if (layer < 0 || layer >= int(m_DetailPrototypes.size()))
    {
        ErrorStringObject("Detail index out of bounds in DetailDatabase.SetLayers", m_TerrainData);
        return;
    }
    if (m_PatchCount <= 0)
    {
        ErrorStringObject("Terrain has zero detail resolution", m_TerrainData);
        return;
    }
    const int s = m_PatchSamples;
    const size_t cells = size_t(s) * size_t(s);
    ForEachPatchInRect(m_PatchCount, s, xBase, yBase, width, height, [&](int px, int py, int cx0, int cx1, int cy0, int cy1) {
        DetailPatch& patch = PatchAt(px, py);
        // Adds the layer even if only zeros are about to be written; the check after the loop
        // takes it out again, and since 0 equals the new 0 such a patch is not marked dirty.
        const size_t k = size_t(AddLayerIndex(layer, patch));
        // Taken after AddLayerIndex, whose resize may move the storage. It holds until the layer
        // is removed at the end of the visit.
        uint8_t* counts = &patch.numberOfObjects[k * cells];
        for (int cy = cy0; cy < cy1; ++cy)
            for (int cx = cx0; cx < cx1; ++cx)
            {
                const int value = buffer[(int64_t(py) * s + cy - yBase) * width + (int64_t(px) * s + cx - xBase)];
                // Counts are stored in a byte: 300 becomes 255 and -4 becomes 0.
                const uint8_t v = uint8_t(ClampInt(value, 0, 255));
                uint8_t& stored = counts[size_t(cy) * size_t(s) + size_t(cx)];
                if (stored != v)
                    stored = v, patch.dirty = true;
            }
        // Looks at the whole block, not just the painted cells, as the rest of the patch may still
        // hold objects of this layer.
        if (std::all_of(counts, counts + cells, [](uint8_t c) { return c == 0; }))
            RemoveLocalLayerIndex(int(k), patch);
    });
    SetDirty();
    if (m_TerrainData != nullptr)
        m_TerrainData->NotifyUsers(TerrainData::kDetailsChanged);
    // Comes after the notification, so that users can still ask IsPatchDirty during it to learn
    // which patches changed.
    ResetDirtyDetails();
}

// Lists, in ascending order, the layers found in the touched patches and returns their number;
// passing null for out only counts them, which gives the size needed. The answer is per patch: a
// layer is listed even when its cells inside the rectangle are all zero.
int DetailDatabase::GetSupportedLayers(int xBase, int yBase, int width, int height, int* out) const
{
    if (m_PatchCount < 1)
    {
        ErrorStringObject("Terrain has zero detail resolution", m_TerrainData);
        return 0;
    }
    // Layer indices are bytes, so 256 flags cover every value; they also merge a layer that occurs
    // in several patches.
    std::vector<bool> present(256, false);
    ForEachPatchInRect(m_PatchCount, m_PatchSamples, xBase, yBase, width, height, [&](int px, int py, int, int, int, int) {
        for (uint8_t index : PatchAt(px, py).layerIndices)
            present[index] = true;
    });
    int count = 0;
    for (int i = 0; i < 256; ++i)
        if (present[size_t(i)])
        {
            if (out != nullptr)
                out[count] = i;
            count++;
        }
    return count;
}

// Returns the layer's position within the patch, appending it with a zeroed block if absent. Both
// arrays grow together, which keeps block k of the counts belonging to entry k of layerIndices.
int DetailDatabase::AddLayerIndex(int prototype, DetailPatch& patch)
{
    for (size_t k = 0; k < patch.layerIndices.size(); ++k)
        if (patch.layerIndices[k] == prototype)
            return int(k);
    patch.layerIndices.push_back(uint8_t(prototype));
    patch.numberOfObjects.resize(patch.numberOfObjects.size() + size_t(m_PatchSamples) * size_t(m_PatchSamples), 0);
    return int(patch.layerIndices.size() - 1);
}

// Takes a position within the patch, not a prototype index. Later layers and their blocks move
// down by one, so positions and count pointers obtained earlier no longer hold.
void DetailDatabase::RemoveLocalLayerIndex(int local, DetailPatch& patch)
{
    const size_t cells = size_t(m_PatchSamples) * size_t(m_PatchSamples);
    patch.numberOfObjects.erase(patch.numberOfObjects.begin() + ptrdiff_t(size_t(local) * cells),
                                patch.numberOfObjects.begin() + ptrdiff_t(size_t(local + 1) * cells));
    patch.layerIndices.erase(patch.layerIndices.begin() + local);
}

bool DetailDatabase::HasConsistentGrid() const
{
    // The limits are tested before the product, so the size comparison is made only with values in
    // range.
    return m_PatchCount >= 0 && m_PatchCount <= kMaxPatchCount && m_PatchSamples >= 1 && m_PatchSamples <= kMaxPatchSamples &&
        m_Patches.size() == size_t(m_PatchCount) * size_t(m_PatchCount);
}

// Repairs stored data in three degrees: a wrong grid drops all patches, a wrong block size empties
// that patch, and an unknown prototype index removes that layer alone.
void DetailDatabase::ValidateDetails()
{
    if (!HasConsistentGrid())
    {
        ErrorStringObject(Format("Detail data is damaged (%d patches of %d samples, %u stored); the details are removed", m_PatchCount,
                                 m_PatchSamples, unsigned(m_Patches.size())).c_str(), m_TerrainData);
        m_PatchCount = 0;
        // An unusable sample count is replaced, even though no patches remain, so that it stays
        // within its limits and never becomes a zero divisor.
        m_PatchSamples = m_PatchSamples >= 1 && m_PatchSamples <= kMaxPatchSamples ? m_PatchSamples : 8;
        m_Patches.clear();
        return;
    }
    const size_t cells = size_t(m_PatchSamples) * size_t(m_PatchSamples);
    bool clearedAny = false;
    std::set<int> removed;
    for (DetailPatch& patch : m_Patches)
    {
        // Must hold before any layer is removed, because removal erases by block offset. With 8
        // samples, two layers need exactly 128 counts.
        if (patch.numberOfObjects.size() != patch.layerIndices.size() * cells)
        {
            patch.layerIndices.clear();
            patch.numberOfObjects.clear();
            clearedAny = true;
            continue;
        }
        // Walks backwards: a removal shifts only the layers behind k, which have already been
        // checked.
        for (size_t k = patch.layerIndices.size(); k-- > 0;)
            if (patch.layerIndices[k] >= m_DetailPrototypes.size())
            {
                removed.insert(patch.layerIndices[k]);
                RemoveLocalLayerIndex(int(k), patch);
            }
    }
    // Reported after the loop, so many damaged patches give one message; the set likewise gives
    // one message per invalid index.
    if (clearedAny)
        ErrorStringObject("Detail patch counts do not match its layers; the patch is cleared", m_TerrainData);
    for (int index : removed)
        ErrorStringObject(Format("Detail removed: invalid detail layer %d", index).c_str(), m_TerrainData);
}

// --- Prototypes and the atlas ---

void DetailDatabase::SetDetailPrototypes(const std::vector<DetailPrototype>& prototypes)
{
    m_DetailPrototypes = prototypes;
    // The copied list may bring templates and atlas coordinates from elsewhere, so they are
    // rebuilt at once, before the users are told to flush.
    RefreshPrototypes();
    SetDirty();
    if (m_TerrainData != nullptr)
        m_TerrainData->NotifyUsers(TerrainData::kFlushAll);
}

void DetailDatabase::RemoveDetailPrototype(int)
{
    ErrorStringObject("only implemented in editor", m_TerrainData);
}

// Builds each template with unit texture coordinates and fills in one texture per prototype; the
// array needs as many entries as there are prototypes. A prototype without a usable source gets an
// empty template but keeps its place, because the patches refer to prototypes by index.
void DetailDatabase::RefreshPrototypesStep1(Texture2D** textures)
{
    for (size_t i = 0; i < m_DetailPrototypes.size(); ++i)
    {
        DetailPrototype& prototype = m_DetailPrototypes[i];
        textures[i] = nullptr;
        CleanupPrototype(prototype);
        if (prototype.usePrototypeMesh == 0)
        {
            Texture2D* texture = prototype.prototypeTexture;
            if (texture == nullptr)
                continue;
            // A unit quad standing on its base: grey, transparent bottom; white top.
            prototype.vertices = {Vector3f(-0.5f, 0, 0), Vector3f(-0.5f, 1, 0), Vector3f(0.5f, 1, 0), Vector3f(0.5f, 0, 0)};
            prototype.colors = {ColorRGBA32(160, 160, 160, 0), ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255),
                                ColorRGBA32(160, 160, 160, 0)};
            prototype.uvs = {Vector2f(0, 0), Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0)};
            prototype.triangles = {0, 1, 2, 2, 3, 0};
            textures[i] = texture;
        }
        else
        {
            Texture2D* texture = nullptr;
            if (!TemplateFromPrototypeMesh(prototype, texture))
                CleanupPrototype(prototype);
            else
                textures[i] = texture;
        }
    }
}

bool DetailDatabase::DidThreadedLoadCreateTextureAtlas() const
{
    // The ID is asked of the texture itself: 0 means that GenerateTextureAtlasThreaded made it and
    // it has not been registered yet.
    return m_AtlasTexture != nullptr && m_AtlasTexture->GetInstanceID() == 0;
}

void DetailDatabase::RefreshPrototypes()
{
    std::vector<Texture2D*> textures(m_DetailPrototypes.size(), nullptr);
    // Needed on both branches: it sets the coordinates back to the unit range, and relocating
    // already relocated ones would shrink them a second time.
    RefreshPrototypesStep1(textures.data());
    if (DidThreadedLoadCreateTextureAtlas() && m_ThreadedAtlasRects.size() == m_DetailPrototypes.size())
    {
        // Registration comes first, so that the ID recorded next is the real one; from then on
        // DestroyAtlas releases the atlas as a registered object.
        AllocateAndAssignInstanceID(m_AtlasTexture);
        m_AtlasInstanceID = m_AtlasTexture->GetInstanceID();
        m_AtlasTexture->SetWrapMode(kTexWrapModeClamp);
        RelocateProtoUVFromRects(m_ThreadedAtlasRects.data());
        m_ThreadedAtlasRects.clear();
        // The loading thread packed without uploading, so the device upload is made up for here.
        UploadTextureAtlas(m_AtlasTexture, false);
    }
    else
    {
        // An unregistered atlas whose rectangles do not match the prototype count is of no use and
        // is freed; a registered one stays and is packed anew in place, keeping its instance ID.
        if (DidThreadedLoadCreateTextureAtlas())
            DestroyAtlas();
        m_ThreadedAtlasRects.clear();
        if (m_AtlasTexture == nullptr)
        {
            m_AtlasTexture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_AtlasInstanceID = m_AtlasTexture->GetInstanceID();
            m_AtlasTexture->Reset();
            m_AtlasTexture->ResizeWithFormat(2, 2, kTexFormatARGB32, 0);
            m_AtlasTexture->SetHideFlags(kDetailHideFlags);
            m_AtlasTexture->SetWrapMode(kTexWrapModeClamp);
        }
        std::vector<Rectf> rects(m_DetailPrototypes.size());
        CreateTextureAtlas(textures.data(), rects.data(), unsigned(textures.size()), true);
        RelocateProtoUVFromRects(rects.data());
    }
    m_PrototypesDirty = false;
}

void DetailDatabase::CreateTextureAtlas(Texture2D** textures, Rectf* rects, unsigned count, bool upload)
{
    // A texture has one stored colour space, so a single source with a nonzero one makes the whole
    // atlas sRGB. Null entries have no say.
    bool anySRGB = false;
    for (unsigned i = 0; i < count; ++i)
        if (textures[i] != nullptr && textures[i]->GetStoredColorSpace() != 0)
            anySRGB = true;
    m_AtlasTexture->SetStoredColorSpaceNoDirtyNoApply(anySRGB ? kTexColorSpaceSRGB : kTexColorSpaceLinear);
    PackTextureAtlasSimple(m_AtlasTexture, kAtlasMaxSize, int(count), textures, rects, 0, upload, false);
}

// Maps unit coordinates into each prototype's atlas rectangle. With x 0.5, y 0, width 0.25 and
// height 0.5, the corner (1, 1) becomes (0.75, 0.5). To be run once per rebuild of the templates.
void DetailDatabase::RelocateProtoUVFromRects(const Rectf* rects)
{
    for (size_t i = 0; i < m_DetailPrototypes.size(); ++i)
    {
        const Rectf& r = rects[i];
        for (Vector2f& uv : m_DetailPrototypes[i].uvs)
            uv = Vector2f(r.x + r.width * uv.x, r.y + r.height * uv.y);
    }
}

void DetailDatabase::GenerateTextureAtlasThreaded()
{
    // This and the other early returns leave the atlas members untouched; RefreshPrototypes then
    // packs on the main thread.
    if (m_PreloadTextureAtlasData.empty() || m_PreloadTextureAtlasData.size() != m_DetailPrototypes.size())
        return;
    std::vector<Texture2D*> textures(m_PreloadTextureAtlasData.size(), nullptr);
    for (size_t i = 0; i < textures.size(); ++i)
    {
        // Only textures the main thread has not touched yet may be read here.
        if (!TerrainTextureAwaitsIntegration(m_PreloadTextureAtlasData[i]))
            return;
        textures[i] = ResolveTerrainTexture(m_PreloadTextureAtlasData[i], false);
        if (textures[i] == nullptr)
            return;
    }
    // Made without an instance ID (as the splat maps' textures are): the
    // main thread registers it when it takes it over. One made through the
    // factory would be registered here at once, so the main thread would
    // never know it came from the loading thread and the atlas would be
    // packed twice, then freed without being unregistered.
    void* memory = operator new(sizeof(Texture2D), kMemBaseObject, 16, __FILE__, __LINE__);
    if (memory == nullptr)
        return;
    Texture2D* atlas = ::new (memory) Texture2D(kMemBaseObject, kCreateObjectFromNonMainThread);
    atlas->Reset();
    atlas->AwakeFromLoadThreaded();
    atlas->SetHideFlags(kDetailHideFlags);
    // The former atlas is released only once its replacement exists.
    DestroyAtlas();
    m_AtlasTexture = atlas;
    m_AtlasInstanceID = 0;
    m_ThreadedAtlasRects.assign(textures.size(), Rectf());
    // Packs without upload; the rectangles wait in m_ThreadedAtlasRects, one per prototype, until
    // RefreshPrototypes applies them.
    CreateTextureAtlas(textures.data(), m_ThreadedAtlasRects.data(), unsigned(textures.size()), false);
}

void DetailDatabase::DestroyAtlas()
{
    if (m_AtlasTexture == nullptr)
        return;
    // A registered atlas may have gone before us in the shutdown's sweep.
    if (m_AtlasInstanceID == 0)
        delete_object_internal(m_AtlasTexture);
    else if (Object::IDToPointer(m_AtlasInstanceID) == m_AtlasTexture)
        DestroySingleObject(m_AtlasTexture);
    // Both members are reset together, which makes a second call, or the destructor afterwards,
    // find nothing to free.
    m_AtlasTexture = nullptr;
    m_AtlasInstanceID = 0;
}

// --- Loading ---

void DetailDatabase::AwakeFromLoadThreaded()
{
    SetDetailPrototypesDirty();
    GenerateTextureAtlasThreaded();
}

void DetailDatabase::AwakeFromLoad(int)
{
    // Refreshes without asking the dirty flag; this is where an atlas packed by
    // AwakeFromLoadThreaded is taken over.
    RefreshPrototypes();
}

void DetailDatabase::MainThreadCleanup()
{
    // Has to run before destruction, because the destructor frees only an atlas that was never
    // registered.
    DestroyAtlas();
}
