// Scripts on the text-rendering module's script face: a text generator's
// life (made, laid out, read through lists and arrays, disposed twice),
// reported as text.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class TextScriptApi
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

        static TextGenerationSettings Settings(Font font, int size, bool bestFit)
        {
            TextGenerationSettings s = new TextGenerationSettings();
            s.font = font;
            s.color = new Color(1, 0.5f, 0.25f, 1);
            s.fontSize = size;
            s.lineSpacing = 1;
            s.scaleFactor = 1;
            s.resizeTextForBestFit = bestFit;
            s.resizeTextMinSize = 10;
            s.resizeTextMaxSize = 20;
            s.verticalOverflow = VerticalWrapMode.Truncate;
            s.horizontalOverflow = HorizontalWrapMode.Overflow;
            s.generationExtents = new Vector2(1000, 17.5f);
            s.pivot = new Vector2(0, 1);
            return s;
        }

        static string Counts(TextGenerator g)
        {
            Rect r = g.rectExtents;
            return g.vertexCount + " " + g.characterCount + " " + g.lineCount + " " + g.fontSizeUsedForBestFit + " [" + g.GetVerticesArray().Length +
                   "," + g.GetCharactersArray().Length + "," + g.GetLinesArray().Length + "] " + F(r.x) + "," + F(r.y);
        }

        public static string Fresh() { return Outcome.Of(() => Counts(new TextGenerator())); }

        // Laid out with font (null too) at the size, with or without best fit.
        public static string Layout(Font font, string text, int size, bool bestFit)
        {
            return Outcome.Of(() => {
                TextGenerator g = new TextGenerator();
                bool valid = g.Populate(text, Settings(font, size, bestFit));
                string result = valid + " " + Counts(g);
                IList<UICharInfo> chars = g.characters;
                for (int i = 0; i < chars.Count; i++)
                    result += " " + F(chars[i].cursorPos.x) + ":" + F(chars[i].charWidth);
                IList<UILineInfo> lines = g.lines;
                for (int i = 0; i < lines.Count; i++)
                    result += " L" + lines[i].startCharIdx + "," + lines[i].height + "," + F(lines[i].topY);
                IList<UIVertex> verts = g.verts;
                if (verts.Count > 0)
                    result += " c" + verts[0].color.r + "," + verts[0].color.g + "," + verts[0].color.b;
                return result;
            });
        }

        static string Lists(TextGenerator g) { return "{" + g.verts.Count + "," + g.characters.Count + "," + g.lines.Count + "}"; }

        // A layout with best fit, then one without a font: the size stays,
        // the lists read as empty as the counts do.
        public static string BestFitThenNoFont(Font font)
        {
            return Outcome.Of(() => {
                TextGenerator g = new TextGenerator();
                g.Populate("AB", Settings(font, 15, true));
                string first = Counts(g) + " " + Lists(g);
                bool valid = g.Populate("AB", Settings(null, 15, true));
                return first + " | " + valid + " " + Counts(g) + " " + Lists(g);
            });
        }

        static object Items<T>(List<T> list)
        {
            return typeof(List<T>).GetField("_items", BindingFlags.NonPublic | BindingFlags.Instance).GetValue(list);
        }

        // A list already holding 20 marked vertices keeps its array: the size
        // becomes the result's, the elements past it stay marked.
        public static string FillKeepsALargerArray(Font font)
        {
            return Outcome.Of(() => {
                TextGenerator g = new TextGenerator();
                g.Populate("AB", Settings(font, 16, false));
                List<UIVertex> list = new List<UIVertex>();
                UIVertex marked = UIVertex.simpleVert;
                marked.position = new Vector3(99, 0, 0);
                for (int i = 0; i < 20; i++)
                    list.Add(marked);
                object before = Items(list);
                g.GetVertices(list);
                UIVertex[] items = (UIVertex[])Items(list);
                List<UILineInfo> small = new List<UILineInfo>();
                object smallBefore = Items(small);
                g.GetLines(small);
                return list.Count + " " + object.ReferenceEquals(before, items) + " " + F(items[g.vertexCount].position.x) + " " +
                       F(items[0].position.x) + " | " + small.Count + " " + object.ReferenceEquals(smallBefore, Items(small));
            });
        }

        public static string NullLists(Font font)
        {
            TextGenerator g = new TextGenerator();
            g.Populate("AB", Settings(font, 16, false));
            return Outcome.OfAction(() => g.GetVertices(null)) + "|" + Outcome.OfAction(() => g.GetCharacters(null)) + "|" +
                   Outcome.OfAction(() => g.GetLines(null));
        }

        // Disposed twice (as Dispose then the finalizer would), then used.
        public static string DisposeTwice()
        {
            TextGenerator g = new TextGenerator();
            IDisposable d = g;
            string first = Outcome.OfAction(() => { d.Dispose(); d.Dispose(); });
            FieldInfo ptr = typeof(TextGenerator).GetField("m_Ptr", BindingFlags.NonPublic | BindingFlags.Instance);
            return first + " " + ((IntPtr)ptr.GetValue(g) == IntPtr.Zero) + " " + Outcome.Of(() => g.vertexCount.ToString());
        }
        static string C(CharacterInfo c)
        {
            return c.index + ":" + F(c.uv.x) + "," + F(c.uv.width) + ":" + F(c.vert.y) + "," + F(c.vert.height) + ":" + F(c.width) + ":" + c.size + ":" +
                   c.style + ":" + c.flipped;
        }

        // The font's metrics and table as scripts read them.
        public static string Metrics(Font font)
        {
            return Outcome.Of(() => font.fontSize + " " + font.lineHeight + " " + font.ascent + " " + font.dynamic + " " + font.HasCharacter('A') + " " +
                                    font.HasCharacter('a') + " " + font.characterInfo.Length + " " + font.fontNames.Length);
        }

        // A character the texture lacks leaves the caller's record; one it has fills it.
        public static string Lookup(Font font, char ch, int size)
        {
            return Outcome.Of(() => {
                CharacterInfo info = new CharacterInfo();
                info.index = 77;
                info.width = 3.5f;
                bool found = font.GetCharacterInfo(ch, out info, size, FontStyle.Normal);
                return found + " " + C(info);
            });
        }

        // The table read, written back and read again; the entry at index.
        public static string RoundTrip(Font font, int index)
        {
            return Outcome.Of(() => {
                CharacterInfo[] before = font.characterInfo;
                font.characterInfo = before;
                CharacterInfo[] after = font.characterInfo;
                bool same = before.Length == after.Length;
                for (int i = 0; same && i < before.Length; i++)
                    same = C(before[i]) == C(after[i]);
                return same + " " + after.Length + " " + C(after[index]);
            });
        }

        public static string ClearTable(Font font)
        {
            return Outcome.Of(() => {
                font.characterInfo = null;
                return font.characterInfo.Length + " " + font.HasCharacter('A');
            });
        }

        public static string Material(Font font, Material material)
        {
            return Outcome.Of(() => {
                font.material = material;
                return font.material == null ? "null" : font.material.name;
            });
        }

        public static string Names(Font font, string[] names)
        {
            return Outcome.Of(() => {
                font.fontNames = names;
                return string.Join(",", font.fontNames);
            });
        }

        public static string Request(Font font, string text, int size)
        {
            return Outcome.OfAction(() => font.RequestCharactersInTexture(text, size, FontStyle.Normal));
        }

        public static string DeadFont(Font font) { return Outcome.Of(() => font.fontSize.ToString()); }

        public static string Created(string name)
        {
            return Outcome.Of(() => {
                Font font = new Font(name);
                return font.name + " " + font.dynamic + " " + font.fontSize;
            });
        }
        static string Col(Color c) { return F(c.r * 255) + "," + F(c.g * 255) + "," + F(c.b * 255) + "," + F(c.a * 255); }

        // Every GUIText property written and read back.
        public static string DriveGUIText(GUIText text, Font font, int anchor)
        {
            return Outcome.Of(() => {
                text.text = null;
                string empty = "[" + text.text + "]";
                text.text = "Hello";
                text.anchor = (TextAnchor)anchor;
                text.alignment = (TextAlignment)anchor;
                text.lineSpacing = 1.5f;
                text.tabSize = 8;
                text.fontSize = 22;
                text.fontStyle = FontStyle.Bold;
                text.richText = false;
                text.color = new Color(0.5f, 0.25f, 1, 0);
                text.pixelOffset = new Vector2(3, -4);
                text.font = font;
                return empty + " " + text.text + " " + (int)text.anchor + " " + (int)text.alignment + " " + F(text.lineSpacing) + " " + F(text.tabSize) +
                       " " + text.fontSize + " " + text.fontStyle + " " + text.richText + " " + Col(text.color) + " " + F(text.pixelOffset.x) + "," +
                       F(text.pixelOffset.y) + " " + (text.font == font);
            });
        }

        // The material read twice: the same instance, not the one given.
        public static string GUITextMaterial(GUIText text, Font font, Material material)
        {
            return Outcome.Of(() => {
                text.font = font;
                text.material = material;
                Material first = text.material;
                Material second = text.material;
                return (first != null) + " " + object.ReferenceEquals(first, second) + " " + (first == material);
            });
        }

        public static string DriveTextMesh(TextMesh mesh, Font font, int anchor)
        {
            return Outcome.Of(() => {
                mesh.text = null;
                string empty = "[" + mesh.text + "]";
                mesh.font = font;
                mesh.text = "AB";
                mesh.anchor = (TextAnchor)anchor;
                mesh.alignment = (TextAlignment)anchor;
                mesh.offsetZ = 0.5f;
                mesh.characterSize = 2;
                mesh.lineSpacing = 1.25f;
                mesh.tabSize = 6;
                mesh.fontSize = 0;
                mesh.fontStyle = FontStyle.Normal;
                mesh.richText = true;
                mesh.color = new Color(0.5f, 0.25f, 1, 0);
                return empty + " " + mesh.text + " " + (int)mesh.anchor + " " + (int)mesh.alignment + " " + F(mesh.offsetZ) + " " + F(mesh.characterSize) +
                       " " + F(mesh.lineSpacing) + " " + F(mesh.tabSize) + " " + mesh.fontSize + " " + mesh.fontStyle + " " + mesh.richText + " " +
                       Col(mesh.color) + " " + (mesh.font == font);
            });
        }

        public static string SetTextMeshText(TextMesh mesh, string text)
        {
            return Outcome.OfAction(() => mesh.text = text);
        }
    }
}
