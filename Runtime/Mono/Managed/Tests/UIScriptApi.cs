// Scripts on the canvas UI's script face beyond the renderer's first calls:
// canvas settings through nested canvases, canvas groups, and what each
// call hands back, reported as text.
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class UIScriptApi
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        static string Name(Object o) { return o != null ? o.name : "null"; }

        // The sorting order read through leaf after root is set to 5 and mid
        // (overriding or not) to 9; leaf sets its own 3, which it keeps only
        // when it overrides.
        public static string SortingThroughChain(Canvas root, Canvas mid, Canvas leaf, bool midOverrides)
        {
            return Outcome.Of(() => {
                root.sortingOrder = 5;
                mid.overrideSorting = true;
                mid.sortingOrder = 9;
                mid.overrideSorting = midOverrides;
                leaf.sortingOrder = 3;
                return leaf.sortingOrder + " " + mid.sortingOrder + " " + root.sortingOrder + " " + (leaf.rootCanvas == root) + " " +
                       leaf.isRootCanvas + " " + root.isRootCanvas;
            });
        }

        // Values a root canvas is given and what it reads back.
        public static string RootSettings(Canvas root, Canvas nested, int sortingOrder, int gridSize, float pixelsPerUnit)
        {
            return Outcome.Of(() => {
                root.renderMode = RenderMode.ScreenSpaceOverlay;
                nested.referencePixelsPerUnit = 1000;
                root.sortingOrder = sortingOrder;
                root.sortingGridNormalizedSize = gridSize;
                root.referencePixelsPerUnit = pixelsPerUnit;
                root.planeDistance = 12.5f;
                root.targetDisplay = 3;
                return root.sortingOrder + " " + root.sortingGridNormalizedSize + " " + F(root.referencePixelsPerUnit) + " " +
                       F(nested.referencePixelsPerUnit) + " " + F(root.planeDistance) + " " + root.targetDisplay + " " + root.renderMode +
                       " " + nested.renderMode;
            });
        }

        public static string Camera(Canvas canvas, Camera camera)
        {
            return Outcome.Of(() => {
                canvas.worldCamera = camera;
                return Name(canvas.worldCamera);
            });
        }

        public static string CameraAfterDestroy(Canvas canvas) { return Outcome.Of(() => Name(canvas.worldCamera)); }

        public static string DefaultMaterials()
        {
            return Outcome.Of(() => {
                Material a = Canvas.GetDefaultCanvasMaterial();
                Material b = Canvas.GetDefaultCanvasTextMaterial();
                Material etc = Canvas.GetETC1SupportedCanvasMaterial();
                return (a != null) + " " + object.ReferenceEquals(a, b) + " " + (etc != null) + " " + object.ReferenceEquals(a, etc);
            });
        }

        public static string Group(CanvasGroup group, float alpha)
        {
            return Outcome.Of(() => {
                group.alpha = alpha;
                group.interactable = false;
                group.blocksRaycasts = false;
                group.ignoreParentGroups = true;
                return F(group.alpha) + " " + group.interactable + " " + group.blocksRaycasts + " " + group.ignoreParentGroups;
            });
        }

        // A canvas and a group whose native objects are gone.
        public static string DeadCanvasAndGroup(Canvas canvas, CanvasGroup group)
        {
            return Outcome.Of(() => canvas.sortingOrder.ToString()) + "|" + Outcome.Of(() => F(group.alpha));
        }
        // The obsolete mask flag on a renderer whose native object is gone:
        // nothing raised, false.
        public static string MaskOnDead(CanvasRenderer renderer)
        {
            return Outcome.Of(() => {
                renderer.isMask = true;
                return renderer.isMask.ToString();
            });
        }

        // Clipping, pop materials (one destroyed), cull and the depths of a
        // renderer on no canvas, then a clear.
        public static string DriveRendererFurther(CanvasRenderer renderer, Material material, Material destroyed)
        {
            return Outcome.Of(() => {
                renderer.isMask = true;
                string text = renderer.isMask + " " + renderer.hasRectClipping;
                renderer.EnableRectClipping(new Rect(1, 2, 3, 4));
                text += " " + renderer.hasRectClipping;
                renderer.DisableRectClipping();
                text += " " + renderer.hasRectClipping;
                renderer.hasPopInstruction = true;
                renderer.popMaterialCount = 2;
                renderer.SetPopMaterial(material, 0);
                renderer.SetPopMaterial(destroyed, 1);
                text += " " + renderer.hasPopInstruction + " " + renderer.popMaterialCount + " [" + Name(renderer.GetPopMaterial(-1)) + "," +
                        Name(renderer.GetPopMaterial(0)) + "," + Name(renderer.GetPopMaterial(1)) + "," + Name(renderer.GetPopMaterial(2)) + "]";
                renderer.cull = true;
                text += " " + renderer.cull + " " + renderer.relativeDepth + " " + renderer.absoluteDepth;
                renderer.SetAlphaTexture(null);
                renderer.materialCount = 1;
                renderer.SetMaterial(material, 0);
                renderer.SetColor(new Color(0.5f, 0.5f, 0.5f, 0.5f));
                renderer.Clear();
                Color c = renderer.GetColor();
                return text + " | " + renderer.materialCount + " " + renderer.popMaterialCount + " " + F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(c.a);
            });
        }

        public static string HasMoved(CanvasRenderer renderer) { return Outcome.Of(() => renderer.hasMoved.ToString()); }

        public static string AdjustPoint(Transform element, Canvas canvas, float x, float y)
        {
            return Outcome.Of(() => {
                Vector2 p = RectTransformUtility.PixelAdjustPoint(new Vector2(x, y), element, canvas);
                return F(p.x) + " " + F(p.y);
            });
        }

        public static string AdjustRect(RectTransform rect, Canvas canvas)
        {
            return Outcome.Of(() => {
                Rect r = RectTransformUtility.PixelAdjustRect(rect, canvas);
                return F(r.x) + " " + F(r.y) + " " + F(r.width) + " " + F(r.height);
            });
        }

        public static string Contains(RectTransform rect, float x, float y)
        {
            return Outcome.Of(() => RectTransformUtility.RectangleContainsScreenPoint(rect, new Vector2(x, y)).ToString());
        }
        static object Field<T>(List<T> list, string name)
        {
            return typeof(List<T>).GetField(name, BindingFlags.NonPublic | BindingFlags.Instance).GetValue(list);
        }

        static UIVertex Vertex(int i)
        {
            UIVertex v = new UIVertex();
            v.position = new Vector3(i, i + 0.5f, -i);
            v.normal = new Vector3(0, i, 1);
            v.color = new Color32((byte)(10 * i), (byte)(i + 1), 7, 255);
            v.uv0 = new Vector2(i * 0.25f, 1);
            v.uv1 = new Vector2(2, i);
            v.tangent = new Vector4(1, 0, i, -1);
            return v;
        }

        static string V(UIVertex v)
        {
            return F(v.position.x) + "," + F(v.position.y) + "," + F(v.normal.y) + "," + v.color.r + "," + v.color.g + "," + F(v.uv0.x) + "," +
                   F(v.uv1.y) + "," + F(v.tangent.z);
        }

        // Splitting no vertices into stream lists that hold elements.
        public static string EmptySplit()
        {
            return Outcome.Of(() => {
                List<UIVertex> verts = new List<UIVertex>();
                List<Vector3> positions = new List<Vector3> { Vector3.zero, Vector3.zero };
                List<Color32> colors = new List<Color32> { new Color32(1, 2, 3, 4) };
                List<Vector2> uv0 = new List<Vector2> { Vector2.zero }, uv1 = new List<Vector2> { Vector2.zero };
                List<Vector3> normals = new List<Vector3> { Vector3.zero };
                List<Vector4> tangents = new List<Vector4> { Vector4.zero };
                List<int> indices = new List<int> { 5, 6 };
                object items = Field(positions, "_items");
                int version = (int)Field(positions, "_version"), colorVersion = (int)Field(colors, "_version");
                int indexVersion = (int)Field(indices, "_version");
                CanvasRenderer.SplitUIVertexStreams(verts, positions, colors, uv0, uv1, normals, tangents, indices);
                return positions.Count + "" + colors.Count + uv0.Count + uv1.Count + normals.Count + tangents.Count + indices.Count + " " +
                       ((int)Field(positions, "_version") - version) + ((int)Field(colors, "_version") - colorVersion) +
                       ((int)Field(indices, "_version") - indexVersion) + " " + object.ReferenceEquals(items, Field(positions, "_items"));
            });
        }

        // n vertices split into lists of the given capacity, then made again
        // from the streams with the split's indices.
        public static string SplitAndRecreate(int n, int capacity)
        {
            return Outcome.Of(() => {
                List<UIVertex> verts = new List<UIVertex>();
                for (int i = 0; i < n; i++)
                    verts.Add(Vertex(i));
                List<Vector3> positions = new List<Vector3>(capacity), normals = new List<Vector3>(capacity);
                List<Color32> colors = new List<Color32>(capacity);
                List<Vector2> uv0 = new List<Vector2>(capacity), uv1 = new List<Vector2>(capacity);
                List<Vector4> tangents = new List<Vector4>(capacity);
                List<int> indices = new List<int>(capacity);
                object kept = Field(positions, "_items");
                CanvasRenderer.SplitUIVertexStreams(verts, positions, colors, uv0, uv1, normals, tangents, indices);
                string text = positions.Count + " " + object.ReferenceEquals(kept, Field(positions, "_items")) + " " +
                              ((Vector3[])Field(positions, "_items")).Length + " [" + string.Join(",", indices.ConvertAll(i => i.ToString()).ToArray()) + "]";
                List<UIVertex> again = new List<UIVertex>();
                CanvasRenderer.CreateUIVertexStream(again, positions, colors, uv0, uv1, normals, tangents, indices);
                bool same = again.Count == verts.Count;
                for (int i = 0; same && i < n; i++)
                    same = V(again[i]) == V(verts[i]);
                return text + " " + same;
            });
        }

        // Four-element streams made into vertices by the indices (any values).
        public static string CreateFrom(int[] order)
        {
            return Outcome.Of(() => {
                List<UIVertex> source = new List<UIVertex>();
                for (int i = 0; i < 4; i++)
                    source.Add(Vertex(i));
                List<Vector3> positions = new List<Vector3>(), normals = new List<Vector3>();
                List<Color32> colors = new List<Color32>();
                List<Vector2> uv0 = new List<Vector2>(), uv1 = new List<Vector2>();
                List<Vector4> tangents = new List<Vector4>();
                List<int> unused = new List<int>();
                CanvasRenderer.SplitUIVertexStreams(source, positions, colors, uv0, uv1, normals, tangents, unused);
                List<UIVertex> verts = new List<UIVertex> { Vertex(9) };
                List<int> indices = new List<int>(order);
                string raised = Outcome.OfAction(() => CanvasRenderer.CreateUIVertexStream(verts, positions, colors, uv0, uv1, normals, tangents, indices));
                string text = raised + " " + verts.Count;
                foreach (UIVertex v in verts)
                    text += " " + F(v.position.x);
                return text;
            });
        }

        // Each conversion with one list null.
        public static string NullStreams()
        {
            List<UIVertex> verts = new List<UIVertex> { Vertex(1) };
            List<Vector3> p = new List<Vector3>();
            List<Color32> c = new List<Color32>();
            List<Vector2> u = new List<Vector2>();
            List<Vector4> t = new List<Vector4>();
            List<int> i = new List<int> { 0 };
            return Outcome.OfAction(() => CanvasRenderer.SplitUIVertexStreams(verts, p, null, u, u, p, t, i)) + "|" +
                   Outcome.OfAction(() => CanvasRenderer.SplitUIVertexStreams(verts, p, c, u, u, p, t, null)) + "|" +
                   Outcome.OfAction(() => CanvasRenderer.CreateUIVertexStream(null, p, c, u, u, p, t, i)) + "|" +
                   Outcome.OfAction(() => CanvasRenderer.AddUIVertexStream(null, p, c, u, u, p, t));
        }
    }
}
