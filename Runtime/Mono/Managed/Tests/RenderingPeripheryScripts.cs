// Scripts over the smaller rendering rows: layer and sorting-layer names,
// the rows a player without an editor or realtime GI answers inertly,
// spherical harmonics, wind zones, probes and the built-in shader settings.
// Each returns what it read back (or the exception it met) as text.
using System;
using System.Globalization;
using KorviEngine;
using KorviEngine.Rendering;

namespace Korvi.Tests
{
    public static class RenderingPeripheryScripts
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

        public static string SortingLayerNames(int unknownId)
        {
            return Outcome.Of(() => SortingLayer.IDToName(0) + " | " + SortingLayer.IDToName(unknownId) + " | " + SortingLayer.NameToID("Default") + " " +
                                    SortingLayer.IsValid(0) + " " + SortingLayer.IsValid(unknownId) + " " + SortingLayer.layers.Length + " " +
                                    SortingLayer.layers[0].name + " " + SortingLayer.GetLayerValueFromName("Default"));
        }

        public static string LayerName(int layer) { return Outcome.Of(() => "[" + LayerMask.LayerToName(layer) + "]"); }
        public static string LayerIndex(string name) { return Outcome.Of(() => LayerMask.NameToLayer(name).ToString()); }

        // The rows that keep nothing: what they answer after being written.
        public static string InertRows()
        {
            return Outcome.Of(() => {
                Gizmos.color = new Color { r = 1, a = 0.5f };
                Matrix4x4 m = Gizmos.matrix;
                Gizmos.DrawLine(Vector3.zero, new Vector3(1, 1, 1));
                DynamicGI.indirectScale = 3;
                DynamicGI.synchronousMode = true;
                return F(Gizmos.color.r) + F(Gizmos.color.g) + F(Gizmos.color.b) + F(Gizmos.color.a) + " " + F(m.m00) + F(m.m11) + F(m.m01) + " " +
                       F(DynamicGI.indirectScale) + " " + F(DynamicGI.updateThreshold) + " " + DynamicGI.synchronousMode + " " + ProceduralMaterial.isSupported;
            });
        }

        public static string ProbePositions(LightProbeGroup group)
        {
            return Outcome.Of(() => {
                group.probePositions = new Vector3[] { Vector3.zero, new Vector3(1, 0, 0) };
                return group.probePositions.Length.ToString();
            });
        }

        // The 27 coefficients after Clear and the given additions.
        public static string Harmonics(float r, float g, float b, float dx, float dy, float dz, float intensity)
        {
            return Outcome.Of(() => {
                SphericalHarmonicsL2 sh = new SphericalHarmonicsL2();
                sh.AddAmbientLight(new Color { r = 1, g = 1, b = 1, a = 1 });
                sh.Clear();
                Color color = new Color { r = r, g = g, b = b, a = 1 };
                sh.AddAmbientLight(color);
                sh.AddDirectionalLight(new Vector3(dx, dy, dz), color, intensity);
                string text = "";
                for (int channel = 0; channel < 3; channel++)
                    for (int i = 0; i < 9; i++)
                        text += (text.Length > 0 ? " " : "") + sh[channel, i].ToString("G6", CultureInfo.InvariantCulture);
                return text;
            });
        }

        public static string Wind(WindZone zone, int mode, float radius)
        {
            return Outcome.Of(() => {
                zone.mode = (WindZoneMode)mode;
                zone.radius = radius;
                zone.windMain = 2;
                zone.windPulseFrequency = 0.25f;
                return (int)zone.mode + " " + F(zone.radius) + " " + F(zone.windMain) + " " + F(zone.windPulseFrequency);
            });
        }

        public static string Probe(ReflectionProbe probe, int importance, float near)
        {
            return Outcome.Of(() => {
                probe.importance = importance;
                probe.nearClipPlane = near;
                return probe.importance + " " + F(probe.nearClipPlane);
            });
        }

        // A disabled probe's render request: its ID, and whether it ever finishes.
        public static string RenderDisabledProbe(ReflectionProbe probe)
        {
            return Outcome.Of(() => {
                probe.enabled = false;
                int id = probe.RenderProbe(null);
                return (id != 0) + " " + probe.IsFinishedRendering(id);
            });
        }

        // Sets the mode of one built-in shader type and reads every type.
        public static string ShaderModes(int type, int mode)
        {
            return Outcome.Of(() => {
                GraphicsSettings.SetShaderMode((BuiltinShaderType)type, (BuiltinShaderMode)mode);
                string text = "";
                for (int t = 0; t <= 9; t++)
                    text += (int)GraphicsSettings.GetShaderMode((BuiltinShaderType)t);
                return text;
            });
        }

        // Makes the asset's preview and render meshes into the given ones;
        // then what a null mesh meets.
        public static string BillboardMeshes(BillboardAsset asset, Mesh preview, Mesh render)
        {
            return Outcome.Of(() => {
                Invoke(asset, "MakePreviewMesh", preview);
                Invoke(asset, "MakeRenderMesh", render, 1f, 2f, 3f);
                return Outcome.Of(() => { Invoke(asset, "MakePreviewMesh", new object[] { null }); return "ok"; });
            });
        }

        static void Invoke(object target, string name, params object[] args)
        {
            System.Reflection.MethodInfo method = target.GetType().GetMethod(name, System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.Instance);
            try
            {
                method.Invoke(target, args);
            }
            catch (System.Reflection.TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }

        // A collection's warm-up flag through WarmUp and Clear, and the
        // variants of the given shader it holds.
        public static string Variants(Shader shader)
        {
            return Outcome.Of(() => {
                ShaderVariantCollection collection = new ShaderVariantCollection();
                string text = collection.isWarmedUp + " ";
                collection.WarmUp();
                text += collection.isWarmedUp + " ";
                ShaderVariantCollection.ShaderVariant variant = new ShaderVariantCollection.ShaderVariant(shader, PassType.Normal);
                text += collection.Add(variant) + " " + collection.Add(variant) + " " + collection.Contains(variant) + " " + collection.shaderCount + " " +
                        collection.variantCount + " " + collection.isWarmedUp + " ";
                collection.Clear();
                text += collection.isWarmedUp + " " + collection.variantCount;
                KorviEngine.Object.DestroyImmediate(collection);
                return text;
            });
        }

        public static string ProxyVolume(LightProbeProxyVolume volume, float density)
        {
            return Outcome.Of(() => {
                volume.probeDensity = density;
                volume.gridResolutionX = 4;
                volume.Update();
                return F(volume.probeDensity) + " " + volume.gridResolutionX + " " + LightProbeProxyVolume.isFeatureSupported;
            });
        }
    }
}
