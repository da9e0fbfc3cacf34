// The text-rendering module's script face: laying text out with a font and
// reading back its vertices, cursor positions and lines. The structs here
// are copied to and from native memory byte for byte, so their fields keep
// the engine's order and widths.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace KorviEngine
{
    public enum FontStyle
    {
        Normal = 0,
        Bold = 1,
        Italic = 2,
        BoldAndItalic = 3
    }

    public enum TextAnchor
    {
        UpperLeft = 0,
        UpperCenter = 1,
        UpperRight = 2,
        MiddleLeft = 3,
        MiddleCenter = 4,
        MiddleRight = 5,
        LowerLeft = 6,
        LowerCenter = 7,
        LowerRight = 8
    }

    public enum TextAlignment
    {
        Left = 0,
        Center = 1,
        Right = 2
    }

    public enum VerticalWrapMode
    {
        Truncate = 0,
        Overflow = 1
    }

    public enum HorizontalWrapMode
    {
        Wrap = 0,
        Overflow = 1
    }

    // Screen-space text drawn by the GUI layer.
    public sealed partial class GUIText : GUIElement
    {
        public Vector2 pixelOffset
        {
            get
            {
                Vector2 p;
                Internal_GetPixelOffset(out p);
                return p;
            }
            set { INTERNAL_CALL_Internal_SetPixelOffset(ref value); }
        }
    }

    // Text turned into a mesh in the scene.
    public sealed partial class TextMesh : Component
    {
    }

    // One glyph of a font's character table, or where a character sits in
    // the font's texture.
    public partial struct CharacterInfo
    {
        public int index;
        public Rect uv;
        public Rect vert;
        public float width;
        public int size;
        public FontStyle style;
        public bool flipped;
    }

    public sealed partial class Font
    {
        public Font() { Internal_CreateFont(this, null); }

        public Font(string name) { Internal_CreateFont(this, name); }

        Font(string[] names, int size) { Internal_CreateDynamicFont(this, names, size); }

        public static Font CreateDynamicFontFromOSFont(string fontname, int size) { return new Font(new string[] { fontname }, size); }

        public static Font CreateDynamicFontFromOSFont(string[] fontnames, int size) { return new Font(fontnames, size); }

        public bool GetCharacterInfo(char ch, out CharacterInfo info) { return GetCharacterInfo(ch, out info, 0, FontStyle.Normal); }

        public bool GetCharacterInfo(char ch, out CharacterInfo info, int size) { return GetCharacterInfo(ch, out info, size, FontStyle.Normal); }

        public void RequestCharactersInTexture(string characters) { RequestCharactersInTexture(characters, 0, FontStyle.Normal); }

        public void RequestCharactersInTexture(string characters, int size) { RequestCharactersInTexture(characters, size, FontStyle.Normal); }

        // Told after a dynamic font's texture was rebuilt: every character
        // placed in it before must be asked for again.
        public static event Action<Font> textureRebuilt;

        // Called by the font when it rebuilt its texture.
        static void InvokeTextureRebuilt_Internal(Font font)
        {
            Action<Font> handler = textureRebuilt;
            if (handler != null)
                handler(font);
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public partial struct UIVertex
    {
        public Vector3 position;
        public Vector3 normal;
        public Color32 color;
        public Vector2 uv0;
        public Vector2 uv1;
        public Vector4 tangent;

        static readonly Color32 s_DefaultColor = new Color32(255, 255, 255, 255);
        static readonly Vector4 s_DefaultTangent = new Vector4(1, 0, 0, -1);

        public static UIVertex simpleVert = new UIVertex {
            position = Vector3.zero, normal = Vector3.back, tangent = s_DefaultTangent, color = s_DefaultColor, uv0 = Vector2.zero, uv1 = Vector2.zero
        };
    }

    [StructLayout(LayoutKind.Sequential)]
    public partial struct UICharInfo
    {
        public Vector2 cursorPos;
        public float charWidth;
    }

    [StructLayout(LayoutKind.Sequential)]
    public partial struct UILineInfo
    {
        public int startCharIdx;
        public int height;
        public float topY;
    }

    public struct TextGenerationSettings
    {
        public Font font;
        public Color color;
        public int fontSize;
        public float lineSpacing;
        public bool richText;
        public float scaleFactor;
        public FontStyle fontStyle;
        public TextAnchor textAnchor;
        public bool alignByGeometry;
        public bool resizeTextForBestFit;
        public int resizeTextMinSize;
        public int resizeTextMaxSize;
        public bool updateBounds;
        public VerticalWrapMode verticalOverflow;
        public HorizontalWrapMode horizontalOverflow;
        public Vector2 generationExtents;
        public Vector2 pivot;
        public bool generateOutOfBounds;
    }

    // Owns a native generator through its pointer field from construction to
    // Dispose (or the finalizer); the lists keep their arrays between
    // layouts, so laying out similar text again allocates nothing.
    public sealed partial class TextGenerator : IDisposable
    {
        internal IntPtr m_Ptr;
        string m_LastString;
        TextGenerationSettings m_LastSettings;
        bool m_HasGenerated;
        bool m_LastValid;
        readonly List<UIVertex> m_Verts;
        readonly List<UICharInfo> m_Characters;
        readonly List<UILineInfo> m_Lines;
        bool m_CachedVerts;
        bool m_CachedCharacters;
        bool m_CachedLines;

        public TextGenerator() : this(50) {}

        public TextGenerator(int initialCapacity)
        {
            m_Verts = new List<UIVertex>((initialCapacity + 1) * 4);
            m_Characters = new List<UICharInfo>(initialCapacity + 1);
            m_Lines = new List<UILineInfo>(20);
            Init();
        }

        ~TextGenerator() { Dispose_cpp(); }

        void IDisposable.Dispose() { Dispose_cpp(); }

        public void Invalidate() { m_HasGenerated = false; }

        public bool PopulateWithErrors(string str, TextGenerationSettings settings, GameObject context) { return Populate(str, settings); }

        public bool Populate(string str, TextGenerationSettings settings)
        {
            if (m_HasGenerated && str == m_LastString && settings.Equals(m_LastSettings))
                return m_LastValid;
            m_LastValid = Populate_Internal(str, settings);
            m_LastString = str;
            m_LastSettings = settings;
            m_HasGenerated = true;
            m_CachedVerts = false;
            m_CachedCharacters = false;
            m_CachedLines = false;
            return m_LastValid;
        }

        bool Populate_Internal(string str, TextGenerationSettings s)
        {
            Color color = s.color;
            return INTERNAL_CALL_Populate_Internal_cpp(str, s.font, ref color, s.fontSize, s.scaleFactor, s.lineSpacing, s.fontStyle, s.richText,
                                                       s.resizeTextForBestFit, s.resizeTextMinSize, s.resizeTextMaxSize, s.verticalOverflow,
                                                       s.horizontalOverflow, s.updateBounds, s.textAnchor, s.generationExtents.x,
                                                       s.generationExtents.y, s.pivot.x, s.pivot.y, s.generateOutOfBounds, s.alignByGeometry);
        }

        public IList<UIVertex> verts
        {
            get
            {
                if (!m_CachedVerts)
                {
                    GetVertices(m_Verts);
                    m_CachedVerts = true;
                }
                return m_Verts;
            }
        }

        public IList<UICharInfo> characters
        {
            get
            {
                if (!m_CachedCharacters)
                {
                    GetCharacters(m_Characters);
                    m_CachedCharacters = true;
                }
                return m_Characters;
            }
        }

        public IList<UILineInfo> lines
        {
            get
            {
                if (!m_CachedLines)
                {
                    GetLines(m_Lines);
                    m_CachedLines = true;
                }
                return m_Lines;
            }
        }

        public void GetVertices(List<UIVertex> vertices) { GetVerticesInternal(vertices); }
        public void GetCharacters(List<UICharInfo> characters) { GetCharactersInternal(characters); }
        public void GetLines(List<UILineInfo> lines) { GetLinesInternal(lines); }
    }
}
