// The terrain script API as game scripts use it, and its internal members
// called by reflection as the engine assembly's own code calls them; each
// answer is one line of text the native tests compare
// (TerrainScriptApiTests.cpp).
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Text;
using KorviEngine;
using KorviEngine.Rendering;

namespace Korvi.Tests
{
    public static class TerrainScriptApi
    {
        const BindingFlags kAny = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance | BindingFlags.Static;

        static string F(float v) { return (v + 0f).ToString("0.####"); }

        // A member of the engine assembly by name; the exception it raised,
        // not the reflection's wrapper.
        static object Invoke(Type type, object target, string name, params object[] args)
        {
            try
            {
                return type.GetMethod(name, kAny).Invoke(target, args);
            }
            catch (TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }
        static object Data(TerrainData data, string name, params object[] args) { return Invoke(typeof(TerrainData), data, name, args); }

        public static TerrainData NewData(int resolution)
        {
            TerrainData data = new TerrainData();
            data.heightmapResolution = resolution;
            data.size = new Vector3(40f, 8f, 40f);
            return data;
        }

        public static string Limits()
        {
            string[] names = { "Internal_GetMaximumResolution", "Internal_GetMinimumDetailResolutionPerPatch",
                               "Internal_GetMaximumDetailResolutionPerPatch", "Internal_GetMaximumDetailPatchCount",
                               "Internal_GetMinimumAlphamapResolution", "Internal_GetMaximumAlphamapResolution",
                               "Internal_GetMinimumBaseMapResolution", "Internal_GetMaximumBaseMapResolution" };
            StringBuilder s = new StringBuilder();
            foreach (string name in names)
                s.Append(s.Length > 0 ? "," : "").Append(Data(null, name));
            return s.ToString();
        }

        public static string Created()
        {
            TerrainData data = new TerrainData();
            return data.heightmapWidth + "x" + data.heightmapHeight + " adjusted " + Data(data, "GetAdjustedSize", 513) + "," +
                   Data(data, "GetAdjustedSize", 0) + "," + Data(data, "GetAdjustedSize", 100);
        }

        // The full map's shape, then the rectangles one sample too far.
        public static string HeightRectangles(TerrainData data)
        {
            int w = data.heightmapWidth, h = data.heightmapHeight;
            float[,] all = data.GetHeights(0, 0, w, h);
            return all.GetLength(0) + "x" + all.GetLength(1) +
                   " | " + Outcome.OfAction(() => data.GetHeights(1, 0, w, h)) +
                   " | " + Outcome.OfAction(() => data.GetHeights(0, 1, w, h)) +
                   " | " + Outcome.OfAction(() => data.GetHeights(-1, 0, 1, 1)) +
                   " | " + Outcome.OfAction(() => data.GetHeights(5, 0, -2, 1)) +
                   " | " + Outcome.OfAction(() => data.GetHeights(0, 0, 0, 0));
        }

        // A destroyed terrain data: the sign tests come first, then the
        // receiver's null-object exception.
        public static string HeightChecksBeforeTheReceiver()
        {
            TerrainData data = NewData(33);
            KorviEngine.Object.DestroyImmediate(data);
            return Outcome.OfAction(() => data.GetHeights(-1, 0, 1, 1)) + " | " + Outcome.OfAction(() => data.GetHeights(0, 0, 1, 1)) +
                   " | " + Outcome.OfAction(() => data.GetAlphamaps(0, -1, 1, 1)) + " | " + Outcome.OfAction(() => data.GetAlphamaps(0, 0, 1, 1)) +
                   " | " + Outcome.OfAction(() => data.treeInstances = null) + " | " + Outcome.OfAction(() => data.treeInstances = new TreeInstance[0]);
        }

        // Writes the heights of f into the whole map and reads them back.
        public static float[,] WriteAndRead(TerrainData data, float[,] heights)
        {
            data.SetHeights(0, 0, heights);
            return data.GetHeights(0, 0, heights.GetLength(1), heights.GetLength(0));
        }

        // The internal writers given arrays that disagree with the rectangle.
        public static string BadHeightArrays(TerrainData data)
        {
            return Outcome.OfAction(() => Data(data, "Internal_SetHeights", 0, 0, 4, 4, new float[3, 4])) +
                   " | " + Outcome.OfAction(() => Data(data, "Internal_SetHeights", 0, 0, 4, 4, null)) +
                   " | " + Outcome.OfAction(() => Data(data, "Internal_SetHeightsDelayLOD", 0, 0, 2, 2, new float[2, 3])) +
                   " | " + Outcome.OfAction(() => Data(data, "Internal_SetHeights", 0, 0, -1, 4, new float[0, 0])) +
                   " | " + Outcome.OfAction(() => Data(data, "Internal_SetHeights", 0, 0, 2, 2, new float[2, 2]));
        }

        public static string Alphamaps(TerrainData data)
        {
            SplatPrototype a = new SplatPrototype(), b = new SplatPrototype();
            b.tileSize = new Vector2(3f, 4f);
            b.metallic = 0.5f;
            data.alphamapResolution = 16;
            data.splatPrototypes = new SplatPrototype[] { a, b };
            float[,,] maps = data.GetAlphamaps(0, 0, 2, 3);
            string shape = maps.GetLength(0) + "x" + maps.GetLength(1) + "x" + maps.GetLength(2) + " first " + F(maps[0, 0, 0]) + "," + F(maps[0, 0, 1]);
            float[,,] write = new float[1, 1, 2];
            write[0, 0, 1] = 1f;
            data.SetAlphamaps(3, 2, write);
            float[,,] back = data.GetAlphamaps(3, 2, 1, 1);
            SplatPrototype[] read = data.splatPrototypes;
            return shape + " | written " + F(back[0, 0, 0]) + "," + F(back[0, 0, 1]) + " | " + read.Length + " tile " + F(read[1].tileSize.x) + "," +
                   F(read[1].tileSize.y) + " metallic " + F(read[1].metallic) +
                   " | " + Outcome.OfAction(() => data.GetAlphamaps(-1, 0, 1, 1)) +
                   " | " + Outcome.OfAction(() => data.GetAlphamaps(10, 0, 7, 1)) +
                   " | " + Outcome.OfAction(() => Data(data, "Internal_SetAlphamaps", 0, 0, 2, 2, new float[2, 2, 1])) +
                   " | " + Outcome.OfAction(() => data.splatPrototypes = new SplatPrototype[] { null, a }) + " keeps " + data.alphamapLayers +
                   " | textures " + Data(data, "get_alphamapTextureCount") + " " + (Data(data, "GetAlphamapTexture", 0) != null) + "," +
                   (Data(data, "GetAlphamapTexture", 1) == null) + "," + (Data(data, "GetAlphamapTexture", -1) == null);
        }

        public static string Trees(TerrainData data, GameObject prefab)
        {
            TreePrototype prototype = new TreePrototype();
            prototype.prefab = prefab;
            prototype.bendFactor = 0.25f;
            data.treePrototypes = new TreePrototype[] { prototype };
            TreeInstance tree = new TreeInstance();
            tree.position = new Vector3(0.5f, 0.25f, 0.5f);
            tree.widthScale = 1f;
            tree.heightScale = 1f;
            tree.color = new Color32(10, 20, 30, 255);
            tree.lightmapColor = new Color32(255, 255, 255, 255);
            data.treeInstances = new TreeInstance[] { tree, tree };
            TreeInstance read = data.GetTreeInstance(1);
            StringBuilder s = new StringBuilder();
            s.Append(data.treeInstanceCount).Append(" prefab ").Append(data.treePrototypes[0].prefab == prefab).Append(" bend ")
             .Append(F(data.treePrototypes[0].bendFactor));
            read.color = new Color32(200, 100, 50, 255);
            s.Append(" | colour ").Append(Outcome.OfAction(() => data.SetTreeInstance(1, read))).Append(" ").Append(data.GetTreeInstance(1).color.r);
            TreeInstance moved = read;
            moved.position.y += 0.001f;
            s.Append(" | ").Append(Outcome.OfAction(() => data.SetTreeInstance(1, moved)));
            TreeInstance other = read;
            other.prototypeIndex = 1;
            other.position.x = 0.1f;
            s.Append(" | ").Append(Outcome.OfAction(() => data.SetTreeInstance(1, other)));
            s.Append(" | ").Append(Outcome.OfAction(() => data.GetTreeInstance(2)));
            s.Append(" | ").Append(Outcome.OfAction(() => data.SetTreeInstance(-1, read)));
            s.Append(" | ").Append(Outcome.OfAction(() => data.treeInstances = null)).Append(" keeps ").Append(data.treeInstanceCount);
            s.Append(" | add bad ").Append(Data(data, "AddTree", new object[] { new TreeInstance { prototypeIndex = 3 } }));
            s.Append(" | removed ").Append(Data(data, "RemoveTrees", new Vector2(0.5f, 0.5f), 0.01f, -1)).Append(" left ").Append(data.treeInstanceCount);
            Data(data, "UpgradeScaledTreePrototype");
            s.Append(" | upgrade ").Append(Data(data, "NeedUpgradeScaledTreePrototypes"));
            data.treePrototypes = null;
            s.Append(" | prototypes ").Append(data.treePrototypes.Length);
            return s.ToString();
        }

        public static string RemovePrototypes(TerrainData data)
        {
            return Outcome.OfAction(() => {
                Data(data, "RemoveTreePrototype", 0);
                Data(data, "RemoveDetailPrototype", 0);
            });
        }

        public static string Details(TerrainData data)
        {
            data.SetDetailResolution(64, 16);
            StringBuilder s = new StringBuilder();
            s.Append(data.detailResolution).Append(",").Append(data.detailWidth).Append(",").Append(data.detailHeight).Append(",")
             .Append(Data(data, "get_detailResolutionPerPatch"));
            s.Append(" | no prototype ").Append(data.GetDetailLayer(0, 0, 4, 4, 0) == null);
            DetailPrototype grass = new DetailPrototype();
            grass.minWidth = 0.5f;
            grass.renderMode = DetailRenderMode.GrassBillboard;
            data.detailPrototypes = new DetailPrototype[] { grass };
            int[,] layer = new int[2, 3];
            layer[1, 2] = 7;
            data.SetDetailLayer(4, 5, 0, layer);
            int[,] back = data.GetDetailLayer(4, 5, 3, 2, 0);
            s.Append(" | back ").Append(back[1, 2]).Append(",").Append(back[0, 0]).Append(" layers ").Append(data.GetSupportedLayers(0, 0, 64, 64).Length);
            s.Append(" | proto ").Append(F(data.detailPrototypes[0].minWidth)).Append(" ").Append(data.detailPrototypes[0].renderMode);
            s.Append(" | ").Append(Outcome.OfAction(() => data.GetDetailLayer(60, 0, 8, 1, 0)));
            s.Append(" | ").Append(Outcome.OfAction(() => Data(data, "Internal_SetDetailLayer", 0, 0, 2, 2, 0, new int[1, 2])));
            s.Append(" | ").Append(Outcome.OfAction(() => data.detailPrototypes = new DetailPrototype[] { grass, null })).Append(" keeps ")
             .Append(data.detailPrototypes.Length);
            return s.ToString();
        }

        // --- Terrain, Tree, TerrainCollider ---

        public static string Lightmaps(Terrain terrain)
        {
            StringBuilder s = new StringBuilder();
            foreach (int index in new int[] { 3, -1, 65535, 65536 })
            {
                terrain.lightmapIndex = index;
                s.Append(s.Length > 0 ? "," : "").Append(terrain.lightmapIndex);
            }
            terrain.realtimeLightmapIndex = 9;
            terrain.lightmapScaleOffset = new Vector4(1f, 2f, 3f, 4f);
            return s.Append(" realtime ").Append(terrain.realtimeLightmapIndex).Append(",").Append(terrain.lightmapIndex)
                    .Append(" st ").Append(F(terrain.lightmapScaleOffset.w)).Append(",").Append(F(terrain.realtimeLightmapScaleOffset.w)).ToString();
        }

        public static string Settings(Terrain terrain)
        {
            terrain.legacySpecular = new Color(1.2f, 0.5f, -1f, 1f);
            Color c = terrain.legacySpecular;
            terrain.detailObjectDensity = 2f;
            terrain.heightmapPixelError = 7f;
            terrain.basemapDistance = 99f;
            terrain.drawTreesAndFoliage = false;
            terrain.editorRenderFlags = TerrainRenderFlags.heightmap;
            terrain.materialType = Terrain.MaterialType.BuiltInLegacySpecular;
            return F(c.r) + "," + (c.g * 255f).ToString("0.###") + "," + F(c.b) + "," + F(c.a) + " density " + F(terrain.detailObjectDensity) +
                   " | " + F(terrain.heightmapPixelError) + "," + F(terrain.basemapDistance) + "," + terrain.drawTreesAndFoliage + "," +
                   terrain.editorRenderFlags + "," + terrain.materialType;
        }

        public static string TreeData(Tree tree, DozuZerorarod behaviour)
        {
            tree.data = behaviour;
            return (tree.data == null) + "," + tree.hasSpeedTreeWind;
        }

        public static string DataLinks(Terrain terrain, TerrainCollider collider, TerrainData data)
        {
            terrain.terrainData = data;
            collider.terrainData = data;
            string linked = (terrain.terrainData == data) + "," + (collider.terrainData == data);
            terrain.terrainData = null;
            collider.terrainData = null;
            return linked + " | " + (terrain.terrainData == null) + "," + (collider.terrainData == null) + " sample " +
                   F(terrain.SampleHeight(Vector3.zero));
        }

        public static float Sample(Terrain terrain, Vector3 at) { return terrain.SampleHeight(at); }

        public static string Probes(Terrain terrain)
        {
            List<ReflectionProbeBlendInfo> list = new List<ReflectionProbeBlendInfo>(8);
            list.Add(new ReflectionProbeBlendInfo());
            list.Add(new ReflectionProbeBlendInfo());
            terrain.GetClosestReflectionProbes(list);
            return list.Count + " capacity " + list.Capacity + " | " +
                   Outcome.OfAction(() => Invoke(typeof(Terrain), terrain, "GetClosestReflectionProbesInternal", new object[] { null })) +
                   " | " + Outcome.OfAction(() => Invoke(typeof(Terrain), terrain, "GetClosestReflectionProbesInternal", new List<int>()));
        }

        public static string Active()
        {
            Terrain active = Terrain.activeTerrain;
            return (active != null ? active.name : "null") + " " + Terrain.activeTerrains.Length;
        }

        public static string MadeObject(TerrainData data)
        {
            GameObject made = Terrain.CreateTerrainGameObject(data);
            if (made == null)
                return "null";
            Terrain terrain = made.GetComponent<Terrain>();
            string text = made.name + " " + (terrain != null && terrain.terrainData == data);
            KorviEngine.Object.DestroyImmediate(made);
            return text;
        }

        public static string TerrainTrees(Terrain terrain, GameObject prefab)
        {
            TerrainData data = terrain.terrainData;
            TreePrototype prototype = new TreePrototype();
            prototype.prefab = prefab;
            data.treePrototypes = new TreePrototype[] { prototype };
            TreeInstance tree = new TreeInstance();
            tree.position = new Vector3(0.25f, 0f, 0.25f);
            tree.widthScale = 1f;
            tree.heightScale = 1f;
            terrain.AddTreeInstance(tree);
            tree.position = new Vector3(0.75f, 0f, 0.75f);
            terrain.AddTreeInstance(tree);
            int added = data.treeInstanceCount;
            Invoke(typeof(Terrain), terrain, "RemoveTrees", new Vector2(0.25f, 0.25f), 0.05f, -1);
            return added + " then " + data.treeInstanceCount + " y " + F(data.GetTreeInstance(0).position.y);
        }
    }
}
