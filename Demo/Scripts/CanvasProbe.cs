// The demo's canvas probe, on the overlay canvas (Tools/korvi-gamefolder/
// DemoCanvas.h): at start it sets the canvas's scale factor to 2 (a canvas
// stores none) and gives each canvas's image a quad the size of
// the image's rect transform, the "UI/Default" material, a white texture
// and its colour (orange on the overlay, white in the half-alpha nested
// canvas, blue on the world-space canvas). It counts the engine's
// will-render calls, and once a second logs the overlay canvas's size and
// scale as the canvas drives its rect transform, with that count.
using KorviEngine;

namespace KorviDemo
{
    public class CanvasProbe : DozuZerorarod
    {
        int m_WillRender;
        float m_NextLog;

        void OnEnable() { Canvas.willRenderCanvases += CountWillRender; }

        void OnDisable() { Canvas.willRenderCanvases -= CountWillRender; }

        void CountWillRender() { m_WillRender++; }

        void Start()
        {
            GetComponent<Canvas>().scaleFactor = 2;
            Material material = new Material(Shader.Find("UI/Default"));
            Fill("DemoCanvasImage", material, new Color(1.0f, 0.5f, 0.0f, 1.0f));
            Fill("DemoNestedImage", material, new Color(1.0f, 1.0f, 1.0f, 1.0f));
            Fill("DemoWorldImage", material, new Color(0.0f, 0.25f, 1.0f, 1.0f));
        }

        void Update()
        {
            if (Time.time < m_NextLog)
                return;
            m_NextLog = Time.time + 1.0f;
            RectTransform rect = (RectTransform)transform;
            Rect size = rect.rect;
            Debug.Log("CanvasProbe: overlay size " + size.width + "x" + size.height + " scale " + rect.localScale.x + ", will-render " + m_WillRender);
        }

        static void Fill(string name, Material material, Color color)
        {
            GameObject image = GameObject.Find(name);
            if (image == null)
            {
                Debug.Log("CanvasProbe: no " + name);
                return;
            }
            Rect r = ((RectTransform)image.transform).rect;
            Mesh quad = new Mesh();
            quad.vertices = new Vector3[] { new Vector3(r.xMin, r.yMin, 0), new Vector3(r.xMin, r.yMax, 0), new Vector3(r.xMax, r.yMax, 0),
                                            new Vector3(r.xMax, r.yMin, 0) };
            quad.uv = new Vector2[] { new Vector2(0, 0), new Vector2(0, 1), new Vector2(1, 1), new Vector2(1, 0) };
            quad.triangles = new int[] { 0, 1, 2, 2, 3, 0 };
            CanvasRenderer renderer = image.GetComponent<CanvasRenderer>();
            renderer.SetMesh(quad);
            renderer.materialCount = 1;
            renderer.SetMaterial(material, 0);
            renderer.SetTexture(Texture2D.whiteTexture);
            renderer.SetColor(color);
        }
    }
}
