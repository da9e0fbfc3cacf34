// Scripts that set up lights the way game code does; each returns what it
// read back (or the exception it met) as text.
using System;
using System.Globalization;
using KorviEngine;
using KorviEngine.Rendering;

namespace Korvi.Tests
{
    public static class LightScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }

        // Writes one setting through its property and reads it back.
        public static string SetAndGet(Light l, string property, float value)
        {
            return Outcome.Of(() => {
                int n = (int)value;
                switch (property)
                {
                case "type": l.type = (LightType)n; return ((int)l.type).ToString();
                case "color": l.color = new Color { r = value, g = 0.5f, b = 0.25f, a = 1 }; return F(l.color.r) + " " + F(l.color.b);
                case "intensity": l.intensity = value; return F(l.intensity);
                case "bounceIntensity": l.bounceIntensity = value; return F(l.bounceIntensity);
                case "shadows": l.shadows = (LightShadows)n; return ((int)l.shadows).ToString();
                case "shadowStrength": l.shadowStrength = value; return F(l.shadowStrength);
                case "shadowResolution": l.shadowResolution = (LightShadowResolution)n; return ((int)l.shadowResolution).ToString();
                case "shadowCustomResolution": l.shadowCustomResolution = n; return l.shadowCustomResolution.ToString();
                case "shadowBias": l.shadowBias = value; return F(l.shadowBias);
                case "shadowNormalBias": l.shadowNormalBias = value; return F(l.shadowNormalBias);
                case "shadowNearPlane": l.shadowNearPlane = value; return F(l.shadowNearPlane);
                case "shadowSoftness": l.shadowSoftness = value; return F(l.shadowSoftness);
                case "shadowSoftnessFade": l.shadowSoftnessFade = value; return F(l.shadowSoftnessFade);
                case "range": l.range = value; return F(l.range);
                case "spotAngle": l.spotAngle = value; return F(l.spotAngle);
                case "cookieSize": l.cookieSize = value; return F(l.cookieSize);
                case "renderMode": l.renderMode = (LightRenderMode)n; return ((int)l.renderMode).ToString();
                case "alreadyLightmapped": l.alreadyLightmapped = n != 0; return l.alreadyLightmapped + " " + l.bakedIndex + " " + l.isBaked;
                case "bakedIndex": l.bakedIndex = n; return l.alreadyLightmapped + " " + l.bakedIndex + " " + l.isBaked;
                case "cullingMask": l.cullingMask = n; return l.cullingMask.ToString();
                case "cookie": l.cookie = null; return l.cookie == null ? "null" : "set";
                case "flare": l.flare = null; return l.flare == null ? "null" : "set";
                }
                return "unknown property " + property;
            });
        }

        public static float Range(Light l) { return l.range; }

        public static string Softness(Light l) { return F(l.shadowSoftness) + " " + F(l.shadowSoftnessFade); }

        public static CommandBuffer[] GetBuffers(Light l, int evt) { return l.GetCommandBuffers((LightEvent)evt); }

        public static string PixelLightCount(int count)
        {
            int before = Light.pixelLightCount;
            Light.pixelLightCount = count;
            return before + " " + Light.pixelLightCount;
        }

        public static string GetLights(int type, int layer)
        {
            return Outcome.Of(() => {
                Light[] lights = Light.GetLights((LightType)type, layer);
                string text = lights.Length + ":";
                foreach (Light light in lights)
                    text += " " + light.name;
                return text;
            });
        }

        // 0: add, 1: remove, 2: remove the event's, 3: get, 4: remove all; the count afterwards.
        public static string CommandBufferCall(Light l, int how, int evt, CommandBuffer buffer)
        {
            return Outcome.Of(() => {
                LightEvent e = (LightEvent)evt;
                if (how == 0)
                    l.AddCommandBuffer(e, buffer);
                else if (how == 1)
                    l.RemoveCommandBuffer(e, buffer);
                else if (how == 2)
                    l.RemoveCommandBuffers(e);
                else if (how == 3)
                {
                    CommandBuffer[] got = l.GetCommandBuffers(e);
                    foreach (CommandBuffer b in got)
                        b.Dispose();
                    return got.Length + " of " + l.commandBufferCount;
                }
                else
                    l.RemoveAllCommandBuffers();
                return l.commandBufferCount.ToString();
            });
        }
    }
}
