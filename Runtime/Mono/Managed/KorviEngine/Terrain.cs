// The terrain asset and components: TerrainData with its heightmap, splat,
// detail and tree databases, the Terrain and Tree components and the
// terrain collider. The managed forms of the prototypes and of a tree
// instance are laid out as the native side reads and writes them.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using KorviEngine.Rendering;

namespace KorviEngine
{
    [Flags]
    public enum TerrainRenderFlags
    {
        heightmap = 1,
        trees = 2,
        details = 4,
        all = heightmap | trees | details
    }

    public enum DetailRenderMode
    {
        GrassBillboard = 0,
        VertexLit = 1,
        Grass = 2
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class TreePrototype
    {
        internal GameObject m_Prefab;
        internal float m_BendFactor = 1.0f;

        public GameObject prefab { get { return m_Prefab; } set { m_Prefab = value; } }
        public float bendFactor { get { return m_BendFactor; } set { m_BendFactor = value; } }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class DetailPrototype
    {
        internal GameObject m_Prototype;
        internal Texture2D m_PrototypeTexture;
        internal Color m_HealthyColor = new Color(67.0f / 255.0f, 249.0f / 255.0f, 42.0f / 255.0f, 1.0f);
        internal Color m_DryColor = new Color(205.0f / 255.0f, 188.0f / 255.0f, 26.0f / 255.0f, 1.0f);
        internal float m_MinWidth = 1.0f;
        internal float m_MaxWidth = 2.0f;
        internal float m_MinHeight = 1.0f;
        internal float m_MaxHeight = 2.0f;
        internal float m_NoiseSpread = 10.0f;
        internal float m_BendFactor = 1.0f;
        internal int m_RenderMode = 2;
        internal int m_UsePrototypeMesh;

        public GameObject prototype { get { return m_Prototype; } set { m_Prototype = value; } }
        public Texture2D prototypeTexture { get { return m_PrototypeTexture; } set { m_PrototypeTexture = value; } }
        public Color healthyColor { get { return m_HealthyColor; } set { m_HealthyColor = value; } }
        public Color dryColor { get { return m_DryColor; } set { m_DryColor = value; } }
        public float minWidth { get { return m_MinWidth; } set { m_MinWidth = value; } }
        public float maxWidth { get { return m_MaxWidth; } set { m_MaxWidth = value; } }
        public float minHeight { get { return m_MinHeight; } set { m_MinHeight = value; } }
        public float maxHeight { get { return m_MaxHeight; } set { m_MaxHeight = value; } }
        public float noiseSpread { get { return m_NoiseSpread; } set { m_NoiseSpread = value; } }
        public float bendFactor { get { return m_BendFactor; } set { m_BendFactor = value; } }
        public DetailRenderMode renderMode { get { return (DetailRenderMode)m_RenderMode; } set { m_RenderMode = (int)value; } }
        public bool usePrototypeMesh { get { return m_UsePrototypeMesh != 0; } set { m_UsePrototypeMesh = value ? 1 : 0; } }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class SplatPrototype
    {
        internal Texture2D m_Texture;
        internal Texture2D m_NormalMap;
        internal Vector2 m_TileSize = new Vector2(15.0f, 15.0f);
        internal Vector2 m_TileOffset = new Vector2(0.0f, 0.0f);
        internal Vector4 m_SpecularMetallic = new Vector4(0.0f, 0.0f, 0.0f, 0.0f);
        internal float m_Smoothness;

        public Texture2D texture { get { return m_Texture; } set { m_Texture = value; } }
        public Texture2D normalMap { get { return m_NormalMap; } set { m_NormalMap = value; } }
        public Vector2 tileSize { get { return m_TileSize; } set { m_TileSize = value; } }
        public Vector2 tileOffset { get { return m_TileOffset; } set { m_TileOffset = value; } }
        public Color specular
        {
            get { return new Color(m_SpecularMetallic.x, m_SpecularMetallic.y, m_SpecularMetallic.z); }
            set { m_SpecularMetallic.x = value.r; m_SpecularMetallic.y = value.g; m_SpecularMetallic.z = value.b; }
        }
        public float metallic { get { return m_SpecularMetallic.w; } set { m_SpecularMetallic.w = value; } }
        public float smoothness { get { return m_Smoothness; } set { m_Smoothness = value; } }
    }

    // The native tree record (40 bytes): x and z normalised to the terrain's
    // size, y its normalised height.
    [StructLayout(LayoutKind.Sequential)]
    public struct TreeInstance
    {
        public Vector3 position;
        public float widthScale;
        public float heightScale;
        public float rotation;
        public Color32 color;
        public Color32 lightmapColor;
        public int prototypeIndex;
        internal float temporaryDistance;
    }

    public sealed partial class TerrainData : Object
    {
        static readonly int k_MaximumResolution = Internal_GetMaximumResolution();
        static readonly int k_MinimumDetailResolutionPerPatch = Internal_GetMinimumDetailResolutionPerPatch();
        static readonly int k_MaximumDetailResolutionPerPatch = Internal_GetMaximumDetailResolutionPerPatch();
        static readonly int k_MaximumDetailPatchCount = Internal_GetMaximumDetailPatchCount();
        static readonly int k_MinimumAlphamapResolution = Internal_GetMinimumAlphamapResolution();
        static readonly int k_MaximumAlphamapResolution = Internal_GetMaximumAlphamapResolution();
        static readonly int k_MinimumBaseMapResolution = Internal_GetMinimumBaseMapResolution();
        static readonly int k_MaximumBaseMapResolution = Internal_GetMaximumBaseMapResolution();

        public TerrainData() { Internal_Create(this); }

        static int Clamp(int value, int min, int max) { return value < min ? min : (value > max ? max : value); }

        public int heightmapResolution
        {
            get { return Internal_heightmapResolution; }
            set { Internal_heightmapResolution = Clamp(value, 0, k_MaximumResolution); }
        }

        public Vector3 GetInterpolatedNormal(float x, float y)
        {
            Vector3 normal;
            INTERNAL_CALL_GetInterpolatedNormal(x, y, out normal);
            return normal;
        }

        public void SetHeights(int xBase, int yBase, float[,] heights)
        {
            if (heights == null)
                throw new NullReferenceException();
            CheckHeightRectangle(xBase, yBase, heights);
            Internal_SetHeights(xBase, yBase, heights.GetLength(1), heights.GetLength(0), heights);
        }

        public void SetHeightsDelayLOD(int xBase, int yBase, float[,] heights)
        {
            if (heights == null)
                throw new NullReferenceException();
            CheckHeightRectangle(xBase, yBase, heights);
            Internal_SetHeightsDelayLOD(xBase, yBase, heights.GetLength(1), heights.GetLength(0), heights);
        }

        void CheckHeightRectangle(int xBase, int yBase, float[,] heights)
        {
            int width = heights.GetLength(1), height = heights.GetLength(0);
            if (xBase < 0 || yBase < 0 || xBase + width > heightmapWidth || yBase + height > heightmapHeight)
                throw new ArgumentException(string.Format("X or Y base out of bounds. Setting up to {0}x{1} while map size is {2}x{3}",
                    xBase + width, yBase + height, heightmapWidth, heightmapHeight));
        }

        public void SetDetailResolution(int detailResolution, int resolutionPerPatch)
        {
            detailResolution = Clamp(detailResolution, 0, k_MaximumDetailPatchCount * k_MaximumDetailResolutionPerPatch);
            resolutionPerPatch = Clamp(resolutionPerPatch, k_MinimumDetailResolutionPerPatch, k_MaximumDetailResolutionPerPatch);
            int patchCount = detailResolution / resolutionPerPatch;
            Internal_SetDetailResolution(Clamp(patchCount, 0, k_MaximumDetailPatchCount), resolutionPerPatch);
        }

        public void SetDetailLayer(int xBase, int yBase, int layer, int[,] details)
        {
            if (details == null)
                throw new NullReferenceException();
            Internal_SetDetailLayer(xBase, yBase, details.GetLength(1), details.GetLength(0), layer, details);
        }

        public TreeInstance GetTreeInstance(int index)
        {
            TreeInstance instance;
            INTERNAL_CALL_GetTreeInstance(index, out instance);
            return instance;
        }

        public void SetTreeInstance(int index, TreeInstance instance) { INTERNAL_CALL_SetTreeInstance(index, ref instance); }

        public int RemoveTrees(Vector2 position, float radius, int prototypeIndex)
        {
            return INTERNAL_CALL_RemoveTrees(ref position, radius, prototypeIndex);
        }

        public int alphamapResolution
        {
            get { return Internal_alphamapResolution; }
            set { Internal_alphamapResolution = Clamp(value, k_MinimumAlphamapResolution, k_MaximumAlphamapResolution); }
        }
        public int alphamapWidth { get { return alphamapResolution; } }
        public int alphamapHeight { get { return alphamapResolution; } }

        public int baseMapResolution
        {
            get { return Internal_baseMapResolution; }
            set { Internal_baseMapResolution = Clamp(value, k_MinimumBaseMapResolution, k_MaximumBaseMapResolution); }
        }

        public void SetAlphamaps(int x, int y, float[,,] map)
        {
            if (map == null)
                throw new NullReferenceException();
            if (map.GetLength(2) != alphamapLayers)
                throw new ArgumentException(string.Format("Float array size wrong (layers should be {0})", alphamapLayers));
            Internal_SetAlphamaps(x, y, map.GetLength(1), map.GetLength(0), map);
        }
    }

    public sealed partial class Terrain : Behaviour
    {
        public enum MaterialType
        {
            BuiltInStandard = 0,
            BuiltInLegacyDiffuse = 1,
            BuiltInLegacySpecular = 2,
            Custom = 3
        }

        public float SampleHeight(Vector3 worldPosition) { return INTERNAL_CALL_SampleHeight(ref worldPosition); }
        public void AddTreeInstance(TreeInstance instance) { INTERNAL_CALL_AddTreeInstance(ref instance); }
        public Vector3 GetPosition()
        {
            Vector3 position;
            INTERNAL_CALL_GetPosition(out position);
            return position;
        }
        public void RemoveTrees(Vector2 position, float radius, int prototypeIndex) { INTERNAL_CALL_RemoveTrees(ref position, radius, prototypeIndex); }
        public void GetClosestReflectionProbes(List<ReflectionProbeBlendInfo> result) { GetClosestReflectionProbesInternal(result); }
    }

    public sealed partial class Tree : Component {}

    public sealed partial class TerrainCollider : Collider {}
}
