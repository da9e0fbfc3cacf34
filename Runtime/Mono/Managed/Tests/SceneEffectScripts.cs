// Scripts that drive lines, trails, projectors, skyboxes, flares, occlusion
// areas and portals and the geometry utility; each returns what it read
// back (or the exception it met) as text.
using System;
using System.Globalization;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class SceneEffectScripts
    {
        static string F(float value) { return (value + 0f).ToString("G6", CultureInfo.InvariantCulture); }
        static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }

        public static string SetVertexCount(LineRenderer line, int count) { return Outcome.OfAction(() => line.SetVertexCount(count)); }
        public static string SetPosition(LineRenderer line, int index, float x) { return Outcome.OfAction(() => line.SetPosition(index, new Vector3(x, 2 * x, 3 * x))); }

        // count -1 passes null; position i is (10 + i, 0, 0).
        public static string SetPositions(LineRenderer line, int count)
        {
            return Outcome.OfAction(() => {
                Vector3[] positions = null;
                if (count >= 0)
                {
                    positions = new Vector3[count];
                    for (int i = 0; i < count; i++)
                        positions[i] = new Vector3(10 + i, 0, 0);
                }
                line.SetPositions(positions);
            });
        }

        public static string SetLook(LineRenderer line, float red, float startWidth, float endWidth)
        {
            return Outcome.OfAction(() => {
                line.SetColors(new Color { r = red, g = 0.5f, b = -1, a = 1 }, new Color { r = 0, g = 0.2f, b = 0.998f, a = 0.25f });
                line.SetWidth(startWidth, endWidth);
                line.useWorldSpace = !line.useWorldSpace;
            });
        }

        public static string Trail(TrailRenderer trail, float time, float startWidth, float endWidth, bool autodestruct)
        {
            return Outcome.Of(() => {
                trail.time = time;
                trail.startWidth = startWidth;
                trail.endWidth = endWidth;
                trail.autodestruct = autodestruct;
                trail.Clear();
                return F(trail.time) + " " + F(trail.startWidth) + " " + F(trail.endWidth) + " " + trail.autodestruct;
            });
        }

        // Writes one projector setting and reads all six frustum values back.
        public static string Projector(Projector p, string property, float value)
        {
            return Outcome.Of(() => {
                switch (property)
                {
                case "near": p.nearClipPlane = value; break;
                case "far": p.farClipPlane = value; break;
                case "fov": p.fieldOfView = value; break;
                case "aspect": p.aspectRatio = value; break;
                case "orthographic": p.orthographic = value != 0; break;
                case "size": p.orthographicSize = value; break;
                case "ignore": p.ignoreLayers = (int)value; return p.ignoreLayers.ToString();
                default: return "unknown property " + property;
                }
                return F(p.nearClipPlane) + " " + F(p.farClipPlane) + " " + F(p.fieldOfView) + " " + F(p.aspectRatio) + " " + p.orthographic + " " + F(p.orthographicSize);
            });
        }

        public static string Materials(Projector p, Skybox s, Material m)
        {
            return Outcome.Of(() => {
                p.material = m;
                s.material = m;
                string text = (p.material == m) + " " + (s.material == m);
                p.material = null;
                s.material = null;
                return text + " " + (p.material == null) + " " + (s.material == null);
            });
        }

        public static string Flare(LensFlare lens, Flare flare, float brightness)
        {
            return Outcome.Of(() => {
                lens.flare = flare;
                lens.brightness = brightness;
                lens.fadeSpeed = brightness * 2;
                lens.color = new Color { r = 0.25f, g = 0.5f, b = 0.75f, a = 1 };
                Color c = lens.color;
                return (lens.flare == flare) + " " + F(lens.brightness) + " " + F(lens.fadeSpeed) + " " + F(c.r) + " " + F(c.b);
            });
        }

        public static string Occlusion(OcclusionArea area, OcclusionPortal portal, bool open)
        {
            return Outcome.Of(() => {
                area.size = new Vector3(1, 2, 3);
                area.center = new Vector3(-4, 5, 0.5f);
                portal.open = open;
                return V(area.size) + " | " + V(area.center) + " | " + portal.open;
            });
        }

        // The six planes of the matrix (row-major values), one "nx ny nz d" per plane.
        public static string FrustumPlanes(float[] rowMajor)
        {
            return Outcome.Of(() => {
                Matrix4x4 m = new Matrix4x4();
                m.m00 = rowMajor[0]; m.m01 = rowMajor[1]; m.m02 = rowMajor[2]; m.m03 = rowMajor[3];
                m.m10 = rowMajor[4]; m.m11 = rowMajor[5]; m.m12 = rowMajor[6]; m.m13 = rowMajor[7];
                m.m20 = rowMajor[8]; m.m21 = rowMajor[9]; m.m22 = rowMajor[10]; m.m23 = rowMajor[11];
                m.m30 = rowMajor[12]; m.m31 = rowMajor[13]; m.m32 = rowMajor[14]; m.m33 = rowMajor[15];
                Plane[] planes = GeometryUtility.CalculateFrustumPlanes(m);
                string text = planes.Length.ToString();
                foreach (Plane p in planes)
                    text += " | " + V(p.normal) + " " + F(p.distance);
                return text;
            });
        }

        // Extracts into an array of the given length (-1: null).
        public static string ExtractInto(int length)
        {
            return Outcome.Of(() => {
                Plane[] planes = length < 0 ? null : new Plane[length];
                Matrix4x4 identity = new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1 };
                MethodInfo extract = typeof(GeometryUtility).GetMethod("INTERNAL_CALL_Internal_ExtractPlanes", BindingFlags.NonPublic | BindingFlags.Static);
                try
                {
                    extract.Invoke(null, new object[] { planes, identity });
                }
                catch (TargetInvocationException e)
                {
                    throw e.InnerException;
                }
                return "ok";
            });
        }

        // planes: four floats per plane; the box by centre and extent.
        public static string TestPlanesAABB(float[] planeValues, float cx, float cy, float cz, float ex, float ey, float ez)
        {
            return Outcome.Of(() => {
                Plane[] planes = new Plane[planeValues.Length / 4];
                for (int i = 0; i < planes.Length; i++)
                {
                    planes[i].normal = new Vector3(planeValues[4 * i], planeValues[4 * i + 1], planeValues[4 * i + 2]);
                    planes[i].distance = planeValues[4 * i + 3];
                }
                Bounds box = new Bounds { center = new Vector3(cx, cy, cz), extents = new Vector3(ex, ey, ez) };
                return GeometryUtility.TestPlanesAABB(planes, box).ToString();
            });
        }
    }
}
