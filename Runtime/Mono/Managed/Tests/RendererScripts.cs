// Scripts that set renderers and property blocks up the way game code does;
// each returns what it read back (or the exception it met) as text.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using KorviEngine;
using KorviEngine.Rendering;

namespace Korvi.Tests
{
    public static class RendererScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }

        // A list of closest probes holding `count` placeholder entries, moved
        // to the old generation, as a list a script keeps across frames is.
        public static object OldProbeList(int count)
        {
            var list = new List<ReflectionProbeBlendInfo>(count);
            for (int i = 0; i < count; i++)
                list.Add(new ReflectionProbeBlendInfo { weight = -1 });
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();
            return list;
        }

        // A list whose item array the fill must replace.
        public static object YoungProbeList() { return new List<ReflectionProbeBlendInfo>(); }

        public static string FillClosestProbes(Renderer r, object list)
        {
            return Outcome.Of(() => { r.GetClosestReflectionProbes((List<ReflectionProbeBlendInfo>)list); return "filled"; });
        }

        // Each entry as "name weight", then the count and the item array's length.
        public static string ReadClosestProbes(object boxed)
        {
            return Outcome.Of(() => {
                var list = (List<ReflectionProbeBlendInfo>)boxed;
                var parts = new List<string>();
                foreach (ReflectionProbeBlendInfo info in list)
                {
                    // The engine hands out one wrapper per probe: an entry holding
                    // any other object (a second wrapper, a moved copy) is marked.
                    string stale = info.probe != null && !ReferenceEquals(info.probe, info.probe.GetComponent<ReflectionProbe>()) ? " (stale)" : "";
                    parts.Add((info.probe == null ? "null" : info.probe.name) + stale + " " + F(info.weight));
                }
                return string.Join(", ", parts.ToArray()) + " | " + list.Count + " of " + list.Capacity;
            });
        }

        // Writes one setting through its property and reads it back.
        public static string SetAndGet(Renderer r, string property, int value)
        {
            return Outcome.Of(() => {
                bool flag = value != 0;
                switch (property)
                {
                case "enabled": r.enabled = flag; return r.enabled.ToString();
                case "shadowCastingMode": r.shadowCastingMode = (ShadowCastingMode)value; return (int)r.shadowCastingMode + " " + r.castShadows;
                case "castShadows": r.castShadows = flag; return (int)r.shadowCastingMode + " " + r.castShadows;
                case "receiveShadows": r.receiveShadows = flag; return r.receiveShadows.ToString();
                case "motionVectors": r.motionVectors = flag; return r.motionVectors.ToString();
                case "lightProbeUsage": r.lightProbeUsage = (LightProbeUsage)value; return (int)r.lightProbeUsage + " " + r.useLightProbes;
                case "useLightProbes": r.useLightProbes = flag; return (int)r.lightProbeUsage + " " + r.useLightProbes;
                case "reflectionProbeUsage": r.reflectionProbeUsage = (ReflectionProbeUsage)value; return ((int)r.reflectionProbeUsage).ToString();
                case "lightmapIndex": r.lightmapIndex = value; return r.lightmapIndex + " " + r.realtimeLightmapIndex;
                case "realtimeLightmapIndex": r.realtimeLightmapIndex = value; return r.lightmapIndex + " " + r.realtimeLightmapIndex;
                case "sortingOrder": r.sortingOrder = value; return r.sortingOrder.ToString();
                case "lightmapScaleOffset": r.lightmapScaleOffset = new Vector4 { x = value, y = 1, z = 0, w = 0 }; return F(r.lightmapScaleOffset.x);
                case "realtimeLightmapScaleOffset": r.realtimeLightmapScaleOffset = new Vector4 { x = value, y = 1 }; return F(r.realtimeLightmapScaleOffset.x);
                case "isPartOfStaticBatch": return r.isPartOfStaticBatch.ToString();
                case "isVisible": return r.isVisible.ToString();
                }
                return "unknown property " + property;
            });
        }

        static string Names(Material[] materials)
        {
            string text = materials.Length + ":";
            foreach (Material m in materials)
                text += " " + (m == null ? "null" : m.name);
            return text;
        }

        public static string SharedMaterial(Renderer r) { Material m = r.sharedMaterial; return m == null ? "null" : m.name; }
        public static string SetSharedMaterial(Renderer r, Material m) { r.sharedMaterial = m; return Names(r.sharedMaterials); }
        public static string SetMaterials(Renderer r, Material a, Material b, int length)
        {
            return Outcome.Of(() => {
                Material[] materials = length < 0 ? null : new Material[length];
                if (length > 0)
                    materials[0] = a;
                if (length > 1)
                    materials[1] = b;
                r.sharedMaterials = materials;
                return Names(r.sharedMaterials);
            });
        }
        public static string InstanceMaterial(Renderer r)
        {
            Material m = r.material;
            Material again = r.material;
            return m.name + " " + (ReferenceEquals(m, again) || m == again) + " " + r.sharedMaterial.name + " " + Names(r.materials);
        }
        public static string TintMaterial(Renderer r, float red)
        {
            r.material.SetColor("_Color", new Color { r = red, g = 0, b = 0, a = 1 });
            return F(r.sharedMaterial.GetColor("_Color").r);
        }

        public static void SetSubsetIndex(Renderer r, int index, int subset)
        {
            typeof(Renderer).GetMethod("SetSubsetIndex", System.Reflection.BindingFlags.Instance | System.Reflection.BindingFlags.NonPublic)
                .Invoke(r, new object[] { index, subset });
        }

        public static string References(Renderer r, Transform anchor, GameObject volume)
        {
            r.probeAnchor = anchor;
            r.lightProbeProxyVolumeOverride = volume;
            return (r.probeAnchor == null ? "null" : r.probeAnchor.name) + " " + (r.lightProbeProxyVolumeOverride == null ? "null" : r.lightProbeProxyVolumeOverride.name);
        }

        public static string Bounds(Renderer r)
        {
            Bounds b = r.bounds;
            return F(b.center.x) + " " + F(b.extents.x);
        }

        // Null block: clears. Otherwise the block's float goes to the renderer and is read back through another block.
        public static string PropertyBlockRoundTrip(Renderer r, float value, int how)
        {
            return Outcome.Of(() => {
                if (how == 1)
                {
                    r.GetPropertyBlock(null);
                    return "no exception";
                }
                MaterialPropertyBlock block = new MaterialPropertyBlock();
                block.SetFloat("_Glow", value);
                r.SetPropertyBlock(how == 2 ? null : block);
                block.SetFloat("_Glow", value + 1);
                MaterialPropertyBlock read = new MaterialPropertyBlock();
                r.GetPropertyBlock(read);
                string text = F(read.GetFloat("_Glow")) + " " + read.isEmpty;
                block.Dispose();
                read.Dispose();
                return text;
            });
        }

        // One block call, what was read back as text.
        public static string Block(MaterialPropertyBlock b, string call, int n, Texture texture)
        {
            return Outcome.Of(() => {
                switch (call)
                {
                case "FloatOfVector": b.SetVector("_V", new Vector4 { x = 2, y = 3 }); return F(b.GetFloat("_V")) + " " + F(b.GetVector("_V").y);
                case "MissingMatrix": Matrix4x4 m = b.GetMatrix("_Missing"); return F(m.m00) + " " + F(m.m11) + " " + F(m.m01) + " " + F(m.m33);
                case "MissingVector": Vector4 v = b.GetVector("_Missing"); return F(v.x) + " " + F(v.w);
                case "Float": b.SetFloat("_F", n); return F(b.GetFloat("_F"));
                case "FloatArray": b.SetFloatArray("_A", n < 0 ? null : new float[n]); return b.isEmpty.ToString();
                case "Texture": b.SetTexture("_T", texture); return b.GetTexture("_T") == null ? "null" : "texture";
                case "Clear": b.SetFloat("_F", 1); b.Clear(); return b.isEmpty.ToString();
                case "Dispose": b.Dispose(); b.Dispose(); return "ok";
                case "AfterDispose": return b.isEmpty.ToString();
                }
                return "unknown call " + call;
            });
        }

        public static MaterialPropertyBlock NewBlock() { return new MaterialPropertyBlock(); }

        // Every unreachable object is collected and finalized.
        public static void CollectGarbage()
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }

        static readonly FieldInfo s_CachedPtr = typeof(KorviEngine.Object).GetField("m_CachedPtr", BindingFlags.NonPublic | BindingFlags.Instance);

        static string N(KorviEngine.Object o) { return o == null ? "null" : o.name; }

        public static Texture2D NewTexture(string name)
        {
            Texture2D texture = new Texture2D(2, 2);
            texture.name = name;
            return texture;
        }

        // Puts the typed references back: material, mesh, anchor and main texture.
        public static void SetReferences(Renderer r, MeshFilter f, Material m, Mesh mesh, Transform anchor, Texture t)
        {
            r.sharedMaterials = new Material[] { m };
            f.sharedMesh = mesh;
            r.probeAnchor = anchor;
            m.mainTexture = t;
        }

        // One typed-reference call with `subject` (a wrapper of the class the
        // call takes) as its argument or receiver. When `inside` is given,
        // subject's native pointer is inside's for the call, as a script can
        // arrange through reflection, and put back afterwards. Answers the
        // call's outcome, then what the references read afterwards.
        public static string TypedReference(string call, Renderer r, MeshFilter f, Material m, KorviEngine.Object subject, KorviEngine.Object inside)
        {
            MaterialPropertyBlock block = new MaterialPropertyBlock();
            object own = subject == null ? null : s_CachedPtr.GetValue(subject);
            if (inside != null)
                s_CachedPtr.SetValue(subject, s_CachedPtr.GetValue(inside));
            string outcome;
            try
            {
                outcome = Outcome.Of(() => {
                    switch (call)
                    {
                    case "Renderer.sharedMaterial": r.sharedMaterial = (Material)subject; return "ok";
                    case "Renderer.sharedMaterials":
                        r.sharedMaterials = new Material[] { m, (Material)subject };
                        string names = "";
                        foreach (Material slot in r.sharedMaterials)
                            names += " " + N(slot);
                        return "slots" + names;
                    case "MeshFilter.sharedMesh": f.sharedMesh = (Mesh)subject; return "ok";
                    case "Renderer.probeAnchor": r.probeAnchor = (Transform)subject; return "ok";
                    case "Material.SetTexture": m.SetTexture("_MainTex", (Texture)subject); return "ok";
                    case "MaterialPropertyBlock.SetTexture": block.SetTexture("_T", (Texture)subject); return "ok";
                    case "Material.SetFloat": ((Material)subject).SetFloat("_Glow", 2); return "ok";
                    }
                    return "unknown call " + call;
                });
            }
            finally
            {
                if (inside != null)
                    s_CachedPtr.SetValue(subject, own);
            }
            string state = N(r.sharedMaterial) + " " + N(f.sharedMesh) + " " + N(r.probeAnchor) + " " + N(m.mainTexture) + " " + N(block.GetTexture("_T"));
            block.Dispose();
            return outcome + " | " + state;
        }
    }
}
