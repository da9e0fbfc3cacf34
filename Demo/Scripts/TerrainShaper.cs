// The demo's terrain shaper, on the terrain: at start it raises a 9 x 9
// sample plateau to 0.95 of the terrain's height on the hills' left side
// (away from the boulder's hollow and the grass) through TerrainData's
// height calls, then samples the plateau's centre and logs that height
// with the number of trees the data holds.
using KorviEngine;

namespace KorviDemo
{
    public class TerrainShaper : DozuZerorarod
    {
        const int kSide = 9;
        const float kPlateau = 0.95f;

        void Start()
        {
            Terrain terrain = GetComponent<Terrain>();
            TerrainData data = terrain != null ? terrain.terrainData : null;
            if (data == null)
            {
                Debug.Log("TerrainShaper: no terrain data");
                return;
            }
            int x0 = (int)(0.15f * (data.heightmapWidth - 1));
            int z0 = (int)(0.3f * (data.heightmapHeight - 1));
            // Rows are z, columns x; the plateau never lowers the hills.
            float[,] heights = data.GetHeights(x0, z0, kSide, kSide);
            for (int j = 0; j < kSide; j++)
                for (int i = 0; i < kSide; i++)
                    heights[j, i] = Mathf.Max(heights[j, i], kPlateau);
            data.SetHeights(x0, z0, heights);

            Vector3 size = data.size;
            float u = (x0 + kSide / 2) / (float)(data.heightmapWidth - 1);
            float v = (z0 + kSide / 2) / (float)(data.heightmapHeight - 1);
            Vector3 centre = terrain.GetPosition() + new Vector3(u * size.x, 0.0f, v * size.z);
            Debug.Log("TerrainShaper: peak " + terrain.SampleHeight(centre).ToString("F2") + ", trees " + data.treeInstanceCount);
        }
    }
}
