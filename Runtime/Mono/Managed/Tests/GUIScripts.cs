// Scripts that use gradients, edge offsets, the legacy screen-space GUI and
// rect transforms; each returns what it read back (or the exception it met)
// as text.
using System;
using System.Globalization;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class GUIScripts
    {
        static string F(float value) { return (value + 0f).ToString("G7", CultureInfo.InvariantCulture); }
        static string R(Rect r) { return F(r.x) + " " + F(r.y) + " " + F(r.width) + " " + F(r.height); }
        static Rect MakeRect(float x, float y, float w, float h) { return new Rect { x = x, y = y, width = w, height = h }; }

        static object Invoke(object target, Type type, string name, params object[] args)
        {
            MethodInfo method = type.GetMethod(name, BindingFlags.NonPublic | BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static);
            try
            {
                return method.Invoke(target, args);
            }
            catch (TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }

        static string ColorKeys(Gradient g)
        {
            string text = "";
            foreach (GradientColorKey k in g.colorKeys)
                text += (text.Length > 0 ? " | " : "") + F(k.color.r) + " " + F(k.color.a) + " @" + F(k.time);
            return text;
        }

        static string AlphaKeys(Gradient g)
        {
            string text = "";
            foreach (GradientAlphaKey k in g.alphaKeys)
                text += (text.Length > 0 ? " | " : "") + F(k.alpha) + " @" + F(k.time);
            return text;
        }

        public static string GradientKeysReadBack(float red, float alpha, float time)
        {
            return Outcome.Of(() => {
                Gradient g = new Gradient();
                g.colorKeys = new GradientColorKey[] { new GradientColorKey(new Color { r = red, g = 0, b = 0, a = 0.3f }, time), new GradientColorKey(new Color { r = 1, a = 1 }, 1) };
                g.alphaKeys = new GradientAlphaKey[] { new GradientAlphaKey(alpha, time), new GradientAlphaKey(1, 1) };
                return ColorKeys(g) + " / " + AlphaKeys(g);
            });
        }

        public static string GradientSingleKeys(float red, float alpha, float time)
        {
            return Outcome.Of(() => {
                Gradient g = new Gradient();
                g.SetKeys(new GradientColorKey[] { new GradientColorKey(new Color { r = red, a = 1 }, time) }, new GradientAlphaKey[] { new GradientAlphaKey(alpha, time) });
                return ColorKeys(g) + " / " + AlphaKeys(g);
            });
        }

        // Sets counts of keys (-1: null) through the named call; the keys afterwards.
        public static string GradientSetCounts(string how, int colorCount, int alphaCount)
        {
            return Outcome.Of(() => {
                Gradient g = new Gradient();
                g.SetKeys(new GradientColorKey[] { new GradientColorKey(new Color { r = 1, a = 1 }, 0.25f), new GradientColorKey(new Color { r = 0, a = 1 }, 1) },
                          new GradientAlphaKey[] { new GradientAlphaKey(0.5f, 0.75f), new GradientAlphaKey(1, 1) });
                GradientColorKey[] colors = null;
                GradientAlphaKey[] alphas = null;
                if (colorCount >= 0)
                {
                    colors = new GradientColorKey[colorCount];
                    for (int i = 0; i < colorCount; i++)
                        colors[i] = new GradientColorKey(new Color { r = 0, a = 1 }, i / 10f);
                }
                if (alphaCount >= 0)
                {
                    alphas = new GradientAlphaKey[alphaCount];
                    for (int i = 0; i < alphaCount; i++)
                        alphas[i] = new GradientAlphaKey(1, i / 10f);
                }
                if (how == "colorKeys")
                    g.colorKeys = colors;
                else if (how == "alphaKeys")
                    g.alphaKeys = alphas;
                else
                    g.SetKeys(colors, alphas);
                return g.colorKeys.Length + " " + g.alphaKeys.Length + ": " + ColorKeys(g) + " / " + AlphaKeys(g);
            });
        }

        // A black-to-white gradient evaluated at each time: the red channel.
        public static string GradientEvaluate(float[] times)
        {
            return Outcome.Of(() => {
                Gradient g = new Gradient();
                g.SetKeys(new GradientColorKey[] { new GradientColorKey(new Color { a = 1 }, 0), new GradientColorKey(new Color { r = 1, g = 1, b = 1, a = 1 }, 1) },
                          new GradientAlphaKey[] { new GradientAlphaKey(1, 0) });
                string text = "";
                foreach (float t in times)
                    text += (text.Length > 0 ? " " : "") + F(g.Evaluate(t).r);
                return text;
            });
        }

        // Frees a gradient's and an edge offset's native record twice (a
        // second finalizer or a Dispose after it), then lets the collector
        // finalize many more.
        public static string CleanupTwiceThenCollect(int count)
        {
            return Outcome.Of(() => {
                Gradient g = new Gradient();
                RectOffset o = new RectOffset(1, 2, 3, 4);
                Invoke(g, typeof(Gradient), "Cleanup");
                Invoke(g, typeof(Gradient), "Cleanup");
                Invoke(o, typeof(RectOffset), "Cleanup");
                Invoke(o, typeof(RectOffset), "Cleanup");
                string after = Outcome.Of(() => g.colorKeys.Length.ToString()) + " / " + Outcome.Of(() => o.left.ToString());
                for (int i = 0; i < count; i++)
                {
                    new Gradient();
                    new RectOffset();
                }
                GC.Collect();
                GC.WaitForPendingFinalizers();
                return after;
            });
        }

        public static string RectOffsetArithmetic(int left, int right, int top, int bottom)
        {
            return Outcome.Of(() => {
                RectOffset o = new RectOffset(left, right, top, bottom);
                Rect r = MakeRect(10, 10, 100, 100);
                return o.horizontal + " " + o.vertical + " | " + R(o.Add(r)) + " | " + R(o.Remove(r));
            });
        }

        public static string GUIHit(GUIElement element, Camera camera, float x, float y)
        {
            return Outcome.Of(() => element.HitTest(new Vector3(x, y, 0), camera) + " " + R(element.GetScreenRect(camera)));
        }

        public static string LayerHit(GUILayer layer, float x, float y)
        {
            return Outcome.Of(() => {
                GUIElement hit = layer.HitTest(new Vector3(x, y, 0));
                return hit == null ? "null" : hit.name;
            });
        }

        // Reads the border, changes the copy, then writes it back.
        public static string Border(GUITexture texture, bool writeBack)
        {
            return Outcome.Of(() => {
                RectOffset border = texture.border;
                string before = border.left + " " + border.right + " " + border.top + " " + border.bottom;
                border.left = 40;
                string between = texture.border.left.ToString();
                if (writeBack)
                    texture.border = border;
                return before + " | " + between + " | " + texture.border.left;
            });
        }

        public static string SetNullBorder(GUITexture texture) { return Outcome.OfAction(() => { texture.border = null; }); }

        public static string GUITextureLook(GUITexture texture, Texture image)
        {
            return Outcome.Of(() => {
                texture.color = new Color { r = 0.25f, g = 0.5f, b = 0.75f, a = 1 };
                texture.texture = image;
                texture.pixelInset = MakeRect(1, 2, 3, 4);
                return F(texture.color.g) + " " + (texture.texture == image) + " " + R(texture.pixelInset);
            });
        }

        // Sets one layout value to (x, y) and reads it back with the rectangle.
        public static string Layout(RectTransform t, string property, float x, float y)
        {
            return Outcome.Of(() => {
                Vector2 v = new Vector2(x, y);
                Vector2 read;
                switch (property)
                {
                case "anchorMin": t.anchorMin = v; read = t.anchorMin; break;
                case "anchorMax": t.anchorMax = v; read = t.anchorMax; break;
                case "anchoredPosition": t.anchoredPosition = v; read = t.anchoredPosition; break;
                case "sizeDelta": t.sizeDelta = v; read = t.sizeDelta; break;
                case "pivot": t.pivot = v; read = t.pivot; break;
                default: return "unknown property " + property;
                }
                return read.x.ToString("R", CultureInfo.InvariantCulture) + " " + read.y.ToString("R", CultureInfo.InvariantCulture) + " | " + R(t.rect);
            });
        }

        public static string Driven(RectTransform t, KorviEngine.Object driver)
        {
            return Outcome.Of(() => {
                PropertyInfo by = typeof(RectTransform).GetProperty("drivenByObject", BindingFlags.NonPublic | BindingFlags.Instance);
                PropertyInfo properties = typeof(RectTransform).GetProperty("drivenProperties", BindingFlags.NonPublic | BindingFlags.Instance);
                by.SetValue(t, driver, null);
                properties.SetValue(t, DrivenTransformProperties.All, null);
                bool canRecord = (bool)Invoke(null, typeof(DrivenRectTransformTracker), "CanRecordModifications");
                return (by.GetValue(t, null) == null) + " " + (int)(DrivenTransformProperties)properties.GetValue(t, null) + " " + canRecord;
            });
        }
    }
}
