// The demo's heads-up text on the overlay canvas (Tools/korvi-gamefolder/
// DemoCanvas.h): at start it lays "Korvi" out in the built-in font at size
// 32 with a text generator, in cyan from the upper-left corner of its rect
// transform, hands the glyph quads to its canvas renderer with the canvas's
// text material and the font's texture, and logs what it laid out: the
// characters drawn (those with a width), their vertices and the lines.
using System.Collections.Generic;
using KorviEngine;

namespace KorviDemo
{
    public class HudText : DozuZerorarod
    {
        void Start()
        {
            Font font = Resources.GetBuiltinResource<Font>("Arial.ttf");
            if (font == null)
            {
                Debug.Log("HudText: no built-in font");
                return;
            }
            RectTransform rect = (RectTransform)transform;
            Rect r = rect.rect;
            TextGenerationSettings settings = new TextGenerationSettings();
            settings.font = font;
            settings.fontSize = 32;
            settings.color = new Color(0, 1, 1, 1);
            settings.lineSpacing = 1;
            settings.scaleFactor = 1;
            settings.richText = true;
            settings.textAnchor = TextAnchor.UpperLeft;
            settings.horizontalOverflow = HorizontalWrapMode.Overflow;
            settings.verticalOverflow = VerticalWrapMode.Overflow;
            settings.generationExtents = new Vector2(r.width, r.height);
            settings.pivot = rect.pivot;
            TextGenerator generator = new TextGenerator();
            generator.Populate("Korvi", settings);

            List<UIVertex> verts = new List<UIVertex>();
            generator.GetVertices(verts);
            List<Vector3> positions = new List<Vector3>(), normals = new List<Vector3>();
            List<Color32> colors = new List<Color32>();
            List<Vector2> uv0 = new List<Vector2>(), uv1 = new List<Vector2>();
            List<Vector4> tangents = new List<Vector4>();
            List<int> indices = new List<int>();
            CanvasRenderer.SplitUIVertexStreams(verts, positions, colors, uv0, uv1, normals, tangents, indices);

            // Two triangles per glyph quad that covers anything.
            List<int> triangles = new List<int>();
            int drawn = 0;
            for (int q = 0; q + 3 < positions.Count; q += 4)
            {
                if (positions[q] == positions[q + 2])
                    continue;
                drawn += 4;
                triangles.AddRange(new int[] { q, q + 1, q + 2, q + 2, q + 3, q });
            }
            int characters = 0;
            foreach (UICharInfo c in generator.characters)
                if (c.charWidth > 0)
                    characters++;

            Mesh mesh = new Mesh();
            mesh.SetVertices(positions);
            mesh.colors32 = colors.ToArray();
            mesh.uv = uv0.ToArray();
            mesh.triangles = triangles.ToArray();
            CanvasRenderer renderer = GetComponent<CanvasRenderer>();
            renderer.SetMesh(mesh);
            renderer.materialCount = 1;
            renderer.SetMaterial(Canvas.GetDefaultCanvasTextMaterial(), 0);
            renderer.SetTexture(font.material.mainTexture);
            Debug.Log("HudText: " + characters + " characters, " + drawn + " vertices, " + generator.lineCount + " line" + (generator.lineCount == 1 ? "" : "s"));
        }
    }
}
