// Scripts that read the screen and change quality levels the way game code
// does; each returns what it read back (or the exception it met) as text.
using System;
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class ScreenQualityScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }

        public static string DescribeScreen()
        {
            Resolution current = Screen.currentResolution;
            Resolution[] all = Screen.resolutions;
            string before = Screen.sleepTimeout.ToString();
            Screen.sleepTimeout = 30;
            return Screen.width + "x" + Screen.height + " current " + current.width + "x" + current.height + "@" + current.refreshRate +
                " resolutions " + (all == null ? "null" : all.Length.ToString()) + " dpi " + F(Screen.dpi) + " full " + Screen.fullScreen +
                " orientation " + Screen.orientation + " timeout " + before + "->" + Screen.sleepTimeout;
        }

        public static void SetFullScreen(bool value) { Screen.fullScreen = value; }

        public static void RequestResolution(int width, int height) { Screen.SetResolution(width, height, true); }

        public static string SetAutorotation(int clearBit)
        {
            Screen.autorotateToPortrait = clearBit != 1;
            Screen.autorotateToPortraitUpsideDown = clearBit != 2;
            Screen.autorotateToLandscapeLeft = clearBit != 4;
            Screen.autorotateToLandscapeRight = clearBit != 8;
            Screen.orientation = ScreenOrientation.Portrait;
            return Screen.autorotateToPortrait + " " + Screen.autorotateToPortraitUpsideDown + " " + Screen.autorotateToLandscapeLeft + " " +
                Screen.autorotateToLandscapeRight + " " + Screen.orientation;
        }

        // Writes one quality property of the current level and reads it back.
        public static string SetAndGetQuality(string property, float value)
        {
            return Outcome.Of(() => {
                int n = (int)value;
                switch (property)
                {
                case "pixelLightCount": QualitySettings.pixelLightCount = n; return QualitySettings.pixelLightCount.ToString();
                case "shadowProjection": QualitySettings.shadowProjection = (ShadowProjection)n; return ((int)QualitySettings.shadowProjection).ToString();
                case "shadowCascades": QualitySettings.shadowCascades = n; return QualitySettings.shadowCascades.ToString();
                case "shadowDistance": QualitySettings.shadowDistance = value; return F(QualitySettings.shadowDistance);
                case "shadowResolution": QualitySettings.shadowResolution = (ShadowResolution)n; return ((int)QualitySettings.shadowResolution).ToString();
                case "shadowNearPlaneOffset": QualitySettings.shadowNearPlaneOffset = value; return F(QualitySettings.shadowNearPlaneOffset);
                case "shadowCascade2Split": QualitySettings.shadowCascade2Split = value; return F(QualitySettings.shadowCascade2Split);
                case "masterTextureLimit": QualitySettings.masterTextureLimit = n; return QualitySettings.masterTextureLimit.ToString();
                case "anisotropicFiltering": QualitySettings.anisotropicFiltering = (AnisotropicFiltering)n; return ((int)QualitySettings.anisotropicFiltering).ToString();
                case "lodBias": QualitySettings.lodBias = value; return F(QualitySettings.lodBias);
                case "maximumLODLevel": QualitySettings.maximumLODLevel = n; return QualitySettings.maximumLODLevel.ToString();
                case "particleRaycastBudget": QualitySettings.particleRaycastBudget = n; return QualitySettings.particleRaycastBudget.ToString();
                case "softVegetation": QualitySettings.softVegetation = n != 0; return QualitySettings.softVegetation.ToString();
                case "realtimeReflectionProbes": QualitySettings.realtimeReflectionProbes = n != 0; return QualitySettings.realtimeReflectionProbes.ToString();
                case "billboardsFaceCameraPosition": QualitySettings.billboardsFaceCameraPosition = n != 0; return QualitySettings.billboardsFaceCameraPosition.ToString();
                case "vSyncCount": QualitySettings.vSyncCount = n; return QualitySettings.vSyncCount.ToString();
                case "antiAliasing": QualitySettings.antiAliasing = n; return QualitySettings.antiAliasing.ToString();
                case "blendWeights": QualitySettings.blendWeights = (BlendWeights)n; return ((int)QualitySettings.blendWeights).ToString();
                case "asyncUploadTimeSlice": QualitySettings.asyncUploadTimeSlice = n; return QualitySettings.asyncUploadTimeSlice.ToString();
                case "asyncUploadBufferSize": QualitySettings.asyncUploadBufferSize = n; return QualitySettings.asyncUploadBufferSize.ToString();
                case "maxQueuedFrames": QualitySettings.maxQueuedFrames = n; return QualitySettings.maxQueuedFrames.ToString();
                }
                return "unknown property " + property;
            });
        }

        public static string SetCascade4Split(float x, float y, float z)
        {
            QualitySettings.shadowCascade4Split = new Vector3(x, y, z);
            Vector3 split = QualitySettings.shadowCascade4Split;
            return F(split.x) + " " + F(split.y) + " " + F(split.z);
        }

        public static string Names() { return string.Join(" ", QualitySettings.names); }

        // "set N", "apply N" (cheap), "up", "down" or "current N"; answers the level after.
        public static int ChangeLevel(string how, int index)
        {
            switch (how)
            {
            case "set": QualitySettings.SetQualityLevel(index); break;
            case "apply": QualitySettings.SetQualityLevel(index, false); break;
            case "up": QualitySettings.IncreaseLevel(); break;
            case "down": QualitySettings.DecreaseLevel(true); break;
            case "current": QualitySettings.currentLevel = index; break;
            }
            return QualitySettings.GetQualityLevel() * 100 + QualitySettings.currentLevel;
        }

        public static string ColorSpaces() { return QualitySettings.desiredColorSpace + " " + QualitySettings.activeColorSpace; }
    }
}
