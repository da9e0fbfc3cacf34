// Wind zones and the realtime global illumination this player does not
// have (the terrain classes: Terrain.cs).
namespace KorviEngine
{
    public enum WindZoneMode
    {
        Directional = 0,
        Spherical = 1
    }

    public sealed partial class WindZone : Component {}

    public sealed partial class DynamicGI
    {
        public static void SetEmissive(Renderer renderer, Color color) { INTERNAL_CALL_SetEmissive(renderer, ref color); }
        public static void UpdateMaterials(Renderer renderer) { UpdateMaterialsForRenderer(renderer); }
        public static void UpdateMaterials(Terrain terrain)
        {
            Rect all = new Rect { width = 1.0f, height = 1.0f };
            INTERNAL_CALL_UpdateMaterialsForTerrain(terrain, ref all);
        }
    }
}

namespace KorviEngineInternal
{
    public enum GITextureType
    {
        Charting = 0,
        Albedo = 1,
        Emissive = 2,
        Irradiance = 3,
        Directionality = 4,
        Baked = 5,
        BakedDirectional = 6,
        InputWorkspace = 7
    }

    public sealed partial class GIDebugVisualisation {}
}
