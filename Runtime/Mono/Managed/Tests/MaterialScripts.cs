// Scripts that work shaders and materials the way game code does; each
// returns what it read back (or the exception it met) as text.
using System;
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class MaterialScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }

        public static int PropertyToID(string name) { return Shader.PropertyToID(name); }

        // 0: ask, 1: enable then ask, 2: disable then ask.
        public static bool GlobalKeyword(string name, int how)
        {
            if (how == 1)
                Shader.EnableKeyword(name);
            else if (how == 2)
                Shader.DisableKeyword(name);
            return Shader.IsKeywordEnabled(name);
        }

        // One property call by name, what was read back as text.
        public static string Property(Material m, string call, string name, float value)
        {
            return Outcome.Of(() => {
                switch (call)
                {
                case "Float": m.SetFloat(name, value); return F(m.GetFloat(name));
                case "GetFloat": return F(m.GetFloat(name));
                case "Color": m.SetColor(name, new Color { r = value, g = 0.5f, b = 0, a = 1 }); return F(m.GetColor(name).r) + " " + F(m.GetColor(name).g);
                case "GetColor": Color c = m.GetColor(name); return F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a);
                case "GetMatrix": Matrix4x4 x = m.GetMatrix(name); return F(x.m00) + " " + F(x.m11) + " " + F(x.m01) + " " + F(x.m33);
                case "Has": return m.HasProperty(name).ToString();
                case "ScaleOffset":
                    Vector2 scale = m.GetTextureScale(name);
                    Vector2 offset = m.GetTextureOffset(name);
                    return F(scale.x) + " " + F(scale.y) + " " + F(offset.x) + " " + F(offset.y);
                case "SetScale": m.SetTextureScale(name, new Vector2(value, value)); goto case "ScaleOffset";
                case "SetOffset": m.SetTextureOffset(name, new Vector2(value, 0)); goto case "ScaleOffset";
                case "RenderQueue": m.renderQueue = (int)value; return m.renderQueue.ToString();
                case "FloatArray": m.SetFloatArray(name, value < 0 ? null : new float[(int)value]); return "ok";
                case "ColorArray": m.SetColorArray(name, value < 0 ? null : new Color[(int)value]); return "ok";
                case "Keyword":
                    if (value != 0)
                        m.EnableKeyword(name);
                    else
                        m.DisableKeyword(name);
                    return m.IsKeywordEnabled(name) + " " + string.Join(",", m.shaderKeywords);
                case "Keywords": m.shaderKeywords = name.Length == 0 ? null : name.Split(' '); return string.Join(",", m.shaderKeywords);
                case "Tag": return m.GetTag(name, value != 0, "none");
                case "SetPass": return m.SetPass((int)value).ToString();
                case "PassCount": return m.passCount.ToString();
                case "Shader": return m.shader == null ? "null" : m.shader.name;
                }
                return "unknown call " + call;
            });
        }

        // The receiver lerped between two materials, then its first pass set up.
        public static string LerpThenSetPass(Material m, Material start, Material end, float t)
        {
            return Outcome.Of(() => { m.Lerp(start, end, t); return F(m.GetFloat("_Cull")) + " " + m.SetPass(0); });
        }

        public static string CopyFrom(Material m, Material other) { return Outcome.OfAction(() => m.CopyPropertiesFromMaterial(other)); }

        public static string FromString(string contents) { return Outcome.Of(() => { Material m = new Material(contents); return m ? m.shader.name : "no material"; }); }

        public static string FromShader(Shader shader) { return Outcome.Of(() => new Material(shader).name); }

        public static string FromMaterial(Material source) { return Outcome.Of(() => { Material m = new Material(source); return m.name + " " + F(m.GetFloat("_Shininess")); }); }

        public static string Find(string name) { Shader s = Shader.Find(name); return s == null ? "null" : s.name; }
    }
}
