#pragma once
// The placed trees of a terrain and their prototypes, as stored. The stored
// fields sit inside the detail database's node (they open no node of their
// own); DetailDatabase::Transfer calls TransferFields in place. A tree's
// world position is its normalised position times the heightmap size plus
// the terrain's position, component by component.
#include <utility>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"

class BillboardRenderer;
class LODGroup;
class Material;
class Mesh;
class Renderer;
class TerrainData;

struct TreeInstance
{
    DECLARE_SERIALIZE(TreeInstance)
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    float widthScale = 1.0f;
    float heightScale = 1.0f;
    float rotation = 0.0f;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    ColorRGBA32 lightmapColor = ColorRGBA32(255, 255, 255, 255);
    int index = 0;
    // Not stored.
    float sqrCameraDistance = 0.0f;
};

template<class TransferFunction>
void TreeInstance::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(position, "position");
    transfer.Transfer(widthScale, "widthScale");
    transfer.Transfer(heightScale, "heightScale");
    transfer.Transfer(rotation, "rotation");
    transfer.Transfer(color, "color");
    transfer.Transfer(lightmapColor, "lightmapColor");
    transfer.Transfer(index, "index");
}

struct TreePrototype
{
    DECLARE_SERIALIZE(TreePrototype)
    PPtr<GameObject> prefab;
    float bendFactor = 1.0f;
};

template<class TransferFunction>
void TreePrototype::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(prefab, "prefab");
    transfer.Transfer(bendFactor, "bendFactor");
}

// Destroys object when it is still the object instanceID names (objects
// made at run time may be gone first at shutdown).
void DestroyIfStillAlive(Object* object, int instanceID);

// The script-side prototype: the prefab as a script reference, then the
// bend factor, as the managed struct lays them out.
struct MonoTreePrototype
{
    ScriptingObjectPtr prefab;
    float bendFactor;
};
void TreePrototypeToMono(const TreePrototype& src, MonoTreePrototype& dst);
void TreePrototypeToCpp(const MonoTreePrototype& src, TreePrototype& dst);

// Stored trees are outside data: ValidateTrees removes every instance whose
// prototype index names no prototype or whose position or scales are not
// finite, and clamps the rest into the terrain. Main thread only. Errors and
// warnings are logged here, with the terrain data or the prefab as context.
class TreeDatabase
{
public:
    enum TreeKind
    {
        kTreeKindNone = 0,
        kTreeKindLegacyMesh = 1,
        kTreeKindLODGroup = 2
    };

    // What a prototype's prefab is to the renderer and the collider. Only
    // legacy-mesh trees fill the sizes and the material arrays; the material
    // copies belong to the prototype until MainThreadCleanup, and copying a
    // Prototype shares them.
    class Prototype
    {
    public:
        Prototype();

        void Set(const PPtr<GameObject>& prefab, float bendFactor, bool ignorePrefabScale);
        // True when the billboard copy of slot index got the shader's
        // "BillboardShader"; an index outside the slots is ignored (true).
        bool SetMaterial(int index, Material* material);
        void GetTreeInstanceMatrix(Matrix4x4f& out, const Vector3f& worldPosition, const TreeInstance& instance, bool noRotation) const;
        LODGroup* GetLODGroup() const;
        Mesh* GetLegacyMesh() const;
        // Appends the meshes that stand for the tree: a legacy tree's mesh, or
        // the mesh renderers of an LOD group's last mesh LOD.
        void GetRepresentation(dynamic_array<std::pair<const Mesh*, Matrix4x4f> >& out) const;
        float getBillboardAspect() const { return billboardAspect < 1.0f ? billboardAspect : 1.0f; }
        void MainThreadCleanup();

        PPtr<GameObject> prefab;
        int kind;
        PPtr<LODGroup> lodGroup;
        PPtr<BillboardRenderer> billboardRenderer;
        PPtr<Mesh> legacyMesh;
        AABB bounds;
        Vector3f scale;
        dynamic_array<float> halfOverCutoff;
        dynamic_array<Material*> materials;
        dynamic_array<ColorRGBAf> materialColors;
        dynamic_array<Material*> billboardMaterials;
        float boundsHeight;
        float boundsTop;
        float billboardWidth;
        float billboardAspect;
        float bendFactor;

    private:
        bool CheckMaterials(const Renderer& renderer, GameObject& prefabObject) const;
        // The copies' instance IDs: the shutdown may destroy them before us.
        dynamic_array<int> m_MaterialIDs{kMemDynamicArray};
        dynamic_array<int> m_BillboardMaterialIDs{kMemDynamicArray};
        void DestroyCopy(dynamic_array<Material*>& copies, dynamic_array<int>& ids, size_t index);
        void StoreCopy(dynamic_array<Material*>& copies, dynamic_array<int>& ids, size_t index, Material* copy);
    };

    typedef std::vector<Prototype> Prototypes;

    explicit TreeDatabase(TerrainData* owner) : m_TerrainData(owner) {}

    TerrainData* GetTerrainData() const { return m_TerrainData; }
    std::vector<TreeInstance>& GetInstances() { return m_Instances; }
    const std::vector<TreeInstance>& GetInstances() const { return m_Instances; }
    std::vector<TreePrototype>& GetTreePrototypes() { return m_TreePrototypes; }
    const std::vector<TreePrototype>& GetTreePrototypes() const { return m_TreePrototypes; }
    Prototypes& GetPrototypes() { return m_Prototypes; }
    const Prototypes& GetPrototypes() const { return m_Prototypes; }
    // Set when the enclosing stored node is version 1 or older: those
    // prototypes were placed without their prefab's scale.
    bool GetLegacyUnscaledPrototypes() const { return m_LegacyUnscaledPrototypes; }
    void SetLegacyUnscaledPrototypes(bool value) { m_LegacyUnscaledPrototypes = value; }

    // Appends the instance set on the ground and validates; false when the
    // validation removed it again (its prototype index names no prototype).
    bool AddTree(const TreeInstance& instance);
    // Removes the trees of prototypeIndex (-1: any) within radius of (x, z)
    // in the normalised plane; the number removed.
    int RemoveTrees(const Vector2f& position, float radius, int prototypeIndex);
    // False (nothing changed, an error) for an index that names no instance
    // or an instance whose prototype index names no prototype.
    bool SetTree(int index, const TreeInstance& instance);
    void SetTreePrototypes(const std::vector<TreePrototype>& prototypes);
    void RemoveTreePrototype(int index);
    void ValidateTrees();
    void UpdateTreeInstances();
    void RecalculateTreePositions();
    void RefreshPrototypes();
    bool NeedUpgradeScaledPrototypes() const;
    void MainThreadCleanup();

    // The two stored fields, written into the enclosing node.
    template<class TransferFunction>
    void TransferFields(TransferFunction& transfer, int enclosingVersion);

private:
    float GroundHeight(const Vector3f& position) const;

    TerrainData* m_TerrainData;
    std::vector<TreeInstance> m_Instances;
    std::vector<TreePrototype> m_TreePrototypes;
    Prototypes m_Prototypes;
    bool m_LegacyUnscaledPrototypes = false;
};

template<class TransferFunction>
void TreeDatabase::TransferFields(TransferFunction& transfer, int enclosingVersion)
{
    transfer.Transfer(m_Instances, "m_TreeInstances");
    transfer.Transfer(m_TreePrototypes, "m_TreePrototypes");
    if (transfer.IsReading() && enclosingVersion <= 1)
        m_LegacyUnscaledPrototypes = true;
}
