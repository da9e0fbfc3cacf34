#pragma once
// What the terrain module's script calls (TerrainData, Terrain, Tree) need
// beyond the components' own operations.
//
// Conventions: the bodies record their exception and return; the thunk
// raises it. The bulk members hand a managed array's storage to the
// databases only after its rank, element type and length agree with the
// rectangle (ArgumentException otherwise, NullReferenceException "(null)"
// for a null array), so no read or write goes past either. Prototype
// objects are read and written field by field at the positions the
// terrain module's script-class table resolved, references through the
// collector's barrier. Main thread only.
#include "Runtime/Interfaces/ITerrainManager.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"

namespace TerrainScriptBindings
{
// The first active terrain of the published manager; null without one.
inline Terrain* GetActiveTerrain()
{
    ITerrainManager* manager = GetITerrainManager();
    return manager != nullptr ? manager->GetActiveTerrain() : nullptr;
}

// --- TerrainData ---
void CreateTerrainData(ScriptingObjectPtr terrainData, ScriptingExceptionRecord& exception);
// The detail grid's side in samples (patches × samples per patch).
inline int DetailResolution(TerrainData& self)
{
    return self.GetDetailDatabase().GetPatchCount() * self.GetDetailDatabase().GetPatchSamples();
}
inline void RefreshPrototypes(TerrainData& self)
{
    self.GetDetailDatabase().RefreshPrototypes();
    self.GetTreeDatabase().RefreshPrototypes();
}
// Heights: the rectangle is checked before the receiver is unwrapped.
ScriptingArrayPtr GetHeights(ScriptingObjectPtr self, int xBase, int yBase, int width, int height, ScriptingExceptionRecord& exception);
void SetHeights(TerrainData& self, int xBase, int yBase, int width, int height, ScriptingArrayPtr heights, ScriptingExceptionRecord& exception);
void SetHeightsDelayLOD(TerrainData& self, int xBase, int yBase, int width, int height, ScriptingArrayPtr heights,
                        ScriptingExceptionRecord& exception);
// Alphamaps: [height, width, layers]; the arguments are checked before the
// receiver is unwrapped.
ScriptingArrayPtr GetAlphamaps(ScriptingObjectPtr self, int x, int y, int width, int height, ScriptingExceptionRecord& exception);
void SetAlphamaps(TerrainData& self, int x, int y, int width, int height, ScriptingArrayPtr map, ScriptingExceptionRecord& exception);
// Detail layers: [height, width] densities; null for a layer that names no
// detail prototype.
ScriptingArrayPtr GetSupportedLayers(TerrainData& self, int xBase, int yBase, int width, int height, ScriptingExceptionRecord& exception);
ScriptingArrayPtr GetDetailLayer(TerrainData& self, int xBase, int yBase, int width, int height, int layer, ScriptingExceptionRecord& exception);
void SetDetailLayer(TerrainData& self, int xBase, int yBase, int width, int height, int layer, ScriptingArrayPtr details,
                    ScriptingExceptionRecord& exception);
// Trees: the array is tested before the receiver is unwrapped.
ScriptingArrayPtr GetTreeInstances(TerrainData& self, ScriptingExceptionRecord& exception);
void SetTreeInstances(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
void GetTreeInstance(TerrainData& self, int index, TreeInstance& value, ScriptingExceptionRecord& exception);
void SetTreeInstance(TerrainData& self, int index, TreeInstance& instance, ScriptingExceptionRecord& exception);
// Prototypes: new managed objects (no constructor) per engine prototype;
// a setter's null array removes every prototype, a null element raises
// "Element %d is null" and keeps the old ones.
ScriptingArrayPtr GetSplatPrototypes(TerrainData& self, ScriptingExceptionRecord& exception);
void SetSplatPrototypes(TerrainData& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
ScriptingArrayPtr GetTreePrototypes(TerrainData& self, ScriptingExceptionRecord& exception);
void SetTreePrototypes(TerrainData& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
ScriptingArrayPtr GetDetailPrototypes(TerrainData& self, ScriptingExceptionRecord& exception);
void SetDetailPrototypes(TerrainData& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);

// --- Terrain ---
// -1 for the stored "no lightmap" (0xFFFF).
int GetLightmapIndex(const Terrain& self, Terrain::LightmapType type);
// Bytes to scripts as byte / 255, from scripts clamped and rounded to bytes.
ColorRGBAf GetLegacySpecular(const Terrain& self);
void SetLegacySpecular(Terrain& self, const ColorRGBAf& colour);
void GetClosestReflectionProbes(Terrain& self, ScriptingObjectPtr result, ScriptingExceptionRecord& exception);
// The manager's active terrains; an empty array without a manager.
ScriptingArrayPtr GetActiveTerrains(ScriptingExceptionRecord& exception);
// Null without a manager.
ScriptingObjectPtr CreateTerrainGameObject(ScriptingObjectOfType<TerrainData> data, ScriptingExceptionRecord& exception);
}
