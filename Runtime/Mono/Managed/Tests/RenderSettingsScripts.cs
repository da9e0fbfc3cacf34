// Scripts that change the scene's look, lightmaps and probes the way game
// code does; each returns what it read back (or the exception it met) as text.
using System;
using System.Globalization;
using KorviEngine;
using KorviEngine.Rendering;

namespace Korvi.Tests
{
    public static class RenderSettingsScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }
        static string C(Color c) { return F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a); }

        // Writes one render setting and reads it back.
        public static string SetAndGetRender(string property, float value)
        {
            return Outcome.Of(() => {
                int n = (int)value;
                Color color = new Color { r = value, g = 0.5f, b = 0.25f, a = 1 };
                switch (property)
                {
                case "fog": RenderSettings.fog = n != 0; return RenderSettings.fog.ToString();
                case "fogMode": RenderSettings.fogMode = (FogMode)n; return ((int)RenderSettings.fogMode).ToString();
                case "fogColor": RenderSettings.fogColor = color; return C(RenderSettings.fogColor);
                case "fogDensity": RenderSettings.fogDensity = value; return F(RenderSettings.fogDensity);
                case "fogStartDistance": RenderSettings.fogStartDistance = value; return F(RenderSettings.fogStartDistance);
                case "fogEndDistance": RenderSettings.fogEndDistance = value; return F(RenderSettings.fogEndDistance);
                case "ambientMode": RenderSettings.ambientMode = (AmbientMode)n; return ((int)RenderSettings.ambientMode).ToString();
                case "ambientSkyColor": RenderSettings.ambientSkyColor = color; return C(RenderSettings.ambientSkyColor);
                case "ambientEquatorColor": RenderSettings.ambientEquatorColor = color; return C(RenderSettings.ambientEquatorColor);
                case "ambientGroundColor": RenderSettings.ambientGroundColor = color; return C(RenderSettings.ambientGroundColor);
                case "ambientLight": RenderSettings.ambientLight = color; return C(RenderSettings.ambientSkyColor) + " / " + C(RenderSettings.ambientLight);
                case "ambientIntensity": RenderSettings.ambientIntensity = value; return F(RenderSettings.ambientIntensity);
                case "reflectionIntensity": RenderSettings.reflectionIntensity = value; return F(RenderSettings.reflectionIntensity);
                case "reflectionBounces": RenderSettings.reflectionBounces = n; return RenderSettings.reflectionBounces.ToString();
                case "haloStrength": RenderSettings.haloStrength = value; return F(RenderSettings.haloStrength);
                case "flareStrength": RenderSettings.flareStrength = value; return F(RenderSettings.flareStrength);
                case "flareFadeSpeed": RenderSettings.flareFadeSpeed = value; return F(RenderSettings.flareFadeSpeed);
                case "defaultReflectionMode": RenderSettings.defaultReflectionMode = (DefaultReflectionMode)n; return ((int)RenderSettings.defaultReflectionMode).ToString();
                case "defaultReflectionResolution": RenderSettings.defaultReflectionResolution = n; return RenderSettings.defaultReflectionResolution.ToString();
                case "skybox": RenderSettings.skybox = null; return RenderSettings.skybox == null ? "null" : "set";
                case "customReflection": RenderSettings.customReflection = null; return RenderSettings.customReflection == null ? "null" : "set";
                }
                return "unknown property " + property;
            });
        }

        public static void SetSkybox(Material material) { RenderSettings.skybox = material; }
        public static Material GetSkybox() { return RenderSettings.skybox; }

        // Every coefficient of the ambient probe moved by delta.
        public static void ShiftAmbientProbe(float delta)
        {
            SphericalHarmonicsL2 probe = RenderSettings.ambientProbe;
            for (int rgb = 0; rgb < 3; rgb++)
                for (int c = 0; c < 9; c++)
                    probe[rgb, c] += delta;
            RenderSettings.ambientProbe = probe;
        }

        public static string ResetRender()
        {
            RenderSettings.Reset();
            return RenderSettings.fog + " " + F(RenderSettings.fogDensity) + " " + C(RenderSettings.fogColor) + " " + C(RenderSettings.ambientSkyColor);
        }

        public static KorviEngine.Object GetRenderSettingsObject() { return RenderSettings.GetRenderSettings(); }

        public static string SetLightmapsMode(int mode)
        {
            return Outcome.Of(() => {
                LightmapSettings.lightmapsMode = (LightmapsMode)mode;
                return ((int)LightmapSettings.lightmapsMode).ToString();
            });
        }

        public static string LegacyMode(int mode)
        {
            LightmapSettings.lightmapsModeLegacy = (LightmapsModeLegacy)mode;
            return ((int)LightmapSettings.lightmapsModeLegacy).ToString();
        }

        // Lightmaps from pairs of textures; a null pair stands for a null element.
        public static string SetLightmaps(Texture2D[] lights, Texture2D[] dirs, int nullIndex, bool nullArray)
        {
            return Outcome.OfAction(() => {
                if (nullArray)
                {
                    LightmapSettings.lightmaps = null;
                    return;
                }
                LightmapData[] maps = new LightmapData[lights.Length];
                for (int i = 0; i < maps.Length; i++)
                    if (i != nullIndex)
                        maps[i] = new LightmapData { lightmapLight = lights[i], lightmapDir = dirs[i] };
                LightmapSettings.lightmaps = maps;
            });
        }

        // The lightmaps read back, after collections that move young objects.
        public static string GetLightmaps()
        {
            LightmapData[] maps = LightmapSettings.lightmaps;
            for (int i = 0; i < 3; i++)
            {
                GC.Collect(0);
                var garbage = new object[1000];
                garbage[0] = garbage;
            }
            GC.Collect();
            string text = maps.Length.ToString();
            foreach (LightmapData map in maps)
                text += " " + (map.lightmapLight == null ? "-" : map.lightmapLight.GetInstanceID().ToString()) + "/" +
                    (map.lightmapDir == null ? "-" : map.lightmapDir.GetInstanceID().ToString());
            return text;
        }

        public static string DescribeProbes(LightProbes probes)
        {
            return Outcome.Of(() => probes.count + " cells " + probes.cellCount + " positions " + probes.positions.Length + " baked " + probes.bakedProbes.Length);
        }

        public static string SetBakedProbes(LightProbes probes, int count, bool nullArray)
        {
            return Outcome.OfAction(() => { probes.bakedProbes = nullArray ? null : new SphericalHarmonicsL2[count]; });
        }

        public static string SetAndGetLightProbes(LightProbes probes)
        {
            LightmapSettings.lightProbes = probes;
            LightProbes read = LightmapSettings.lightProbes;
            return read == null ? "null" : (read == probes ? "same" : "other");
        }

        // The probe at a point, as 27 numbers.
        public static string InterpolatedProbe(float x, float y, float z, Renderer renderer)
        {
            SphericalHarmonicsL2 probe;
            LightProbes.GetInterpolatedProbe(new Vector3(x, y, z), renderer, out probe);
            string text = "";
            for (int rgb = 0; rgb < 3; rgb++)
                for (int c = 0; c < 9; c++)
                    text += (text.Length == 0 ? "" : " ") + F(probe[rgb, c]);
            return text;
        }
    }
}
