// Scripts that call the native math the way game code does; each returns
// what it computed (or the exception it met) as text, with floats printed
// round-trip so that bit-level differences show.
using System;
using System.Globalization;
using System.Reflection;
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class MathScripts
    {
        static string R(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        static string Q(Quaternion q) { return R(q.x) + " " + R(q.y) + " " + R(q.z) + " " + R(q.w); }

        public static int FloatToHalf(float value) { return Mathf.FloatToHalf(value); }
        public static float HalfToFloat(int value) { return Mathf.HalfToFloat((ushort)value); }

        public static string PowersOfTwo(int value)
        {
            return Mathf.ClosestPowerOfTwo(value) + " " + Mathf.NextPowerOfTwo(value) + " " + Mathf.IsPowerOfTwo(value);
        }

        public static float Noise(float x, float y) { return Mathf.PerlinNoise(x, y); }

        public static string Gamma(float value) { return R(Mathf.LinearToGammaSpace(value)) + " " + R(Mathf.GammaToLinearSpace(value)); }

        public static string Rotations(string call)
        {
            return Outcome.Of(() => {
                Quaternion q = new Quaternion(0.5f, 0.5f, 0.5f, 0.5f);
                Quaternion minusQ = new Quaternion(-0.5f, -0.5f, -0.5f, -0.5f);
                Quaternion r = Quaternion.AngleAxis(90, Vector3.up);
                switch (call)
                {
                case "Inverse": return Q(Quaternion.Inverse(new Quaternion(1, 2, 3, 4)));
                case "LerpOpposite": return Q(Quaternion.Lerp(q, minusQ, 0.5f));
                case "LerpClamped": return (Q(Quaternion.Lerp(q, r, 2)) == Q(Quaternion.Lerp(q, r, 1))).ToString();
                case "LerpUnclamped": return (Q(Quaternion.LerpUnclamped(q, r, 2)) != Q(Quaternion.Lerp(q, r, 1))).ToString();
                case "AxisAngleZero": return Q(Quaternion.AngleAxis(77, Vector3.zero));
                case "LookZero": return Q(Quaternion.LookRotation(Vector3.zero));
                case "AngleAxis": return Q(r);
                case "Euler":
                    Vector3 e = Quaternion.Euler(30, 60, 90).eulerAngles;
                    return Math.Round(e.x, 3) + " " + Math.Round(e.y, 3) + " " + Math.Round(e.z, 3);
                case "ToAngleAxis":
                    float angle;
                    Vector3 axis;
                    r.ToAngleAxis(out angle, out axis);
                    return Math.Round(angle, 3) + " " + Math.Round(axis.y, 3);
                case "IdentityAngleAxis":
                    float a;
                    Vector3 x;
                    Quaternion.identity.ToAngleAxis(out a, out x);
                    return R(a) + " " + R(x.x);
                case "Slerp": return Q(Quaternion.Slerp(Quaternion.identity, r, 3)) + " / " + Q(r);
                case "RotateTowards":
                    Vector3 t = Vector3.RotateTowards(new Vector3(1, 0, 0), new Vector3(0, 0, 1), 100, 0);
                    return Math.Round(t.x, 4) + " " + Math.Round(t.z, 4);
                }
                return "unknown call " + call;
            });
        }

        public static string Matrices(string call)
        {
            return Outcome.Of(() => {
                Matrix4x4 trs = Matrix4x4.TRS(new Vector3(1, 2, 3), Quaternion.identity, new Vector3(2, 3, 4));
                switch (call)
                {
                case "Determinant": return R(trs.determinant);
                case "Inverse": return R(trs.inverse.m00) + " " + R(trs.inverse.m03) + " " + R(trs.inverse.m13);
                case "Transpose": return R(trs.transpose.m30) + " " + R(trs.transpose.m31);
                case "Singular":
                    Matrix4x4 zero = new Matrix4x4(), dest;
                    return Matrix4x4.Invert(zero, out dest).ToString();
                case "Identity": return trs.isIdentity + " " + Matrix4x4.TRS(Vector3.zero, Quaternion.identity, Vector3.one).isIdentity;
                case "Ortho": return R(Matrix4x4.Ortho(-1, 1, -2, 2, 0, 10).m11);
                case "Perspective": return Math.Round(Matrix4x4.Perspective(90, 2, 1, 100).m11, 4).ToString();
                case "Bounds":
                    Bounds b = new Bounds { center = new Vector3(0, 0, 0), extents = new Vector3(1, 1, 1) };
                    float distance;
                    bool hit = b.IntersectRay(new Ray { origin = new Vector3(-5, 0, 0), direction = new Vector3(1, 0, 0) }, out distance);
                    Vector3 closest = b.ClosestPoint(new Vector3(3, 0.5f, 0));
                    return b.Contains(new Vector3(0.5f, 0, 0)) + " " + b.Contains(new Vector3(2, 0, 0)) + " " + R(b.SqrDistance(new Vector3(3, 0, 0))) + " "
                        + hit + " " + R(distance) + " " + R(closest.x) + " " + R(closest.y);
                }
                return "unknown call " + call;
            });
        }

        static string Times(AnimationCurve curve)
        {
            StringBuilder text = new StringBuilder();
            foreach (Keyframe k in curve.keys)
                text.Append(R(k.time)).Append(' ');
            return text.ToString().Trim();
        }

        public static string Curve(string call)
        {
            return Outcome.Of(() => {
                AnimationCurve curve = new AnimationCurve(new Keyframe(3, 30), new Keyframe(1, 10), new Keyframe(2, 20));
                switch (call)
                {
                case "Sorted": return Times(curve) + " " + curve.length;
                case "Evaluate": return R(curve.Evaluate(1)) + " " + R(curve.Evaluate(3)) + " " + R(curve.Evaluate(-5));
                case "AddKey": return curve.AddKey(1.5f, 15) + " " + curve.AddKey(new Keyframe(9, 1)) + " " + Times(curve);
                case "MoveKey": return curve.MoveKey(0, new Keyframe(5, 50)) + " " + Times(curve);
                case "RemoveKey": curve.RemoveKey(1); return Times(curve);
                case "RemoveKeyMinusOne": curve.RemoveKey(-1); return "removed";
                case "RemoveKeyLength": curve.RemoveKey(curve.length); return "removed";
                case "GetKeyPast": return R(curve[3].time);
                case "MoveKeyPast": return curve.MoveKey(-1, new Keyframe(0, 0)).ToString();
                case "SmoothTangentsPast": curve.SmoothTangents(7, 0); return "smoothed";
                case "WrapModes":
                    WrapMode before = curve.preWrapMode;
                    curve.preWrapMode = WrapMode.Loop;
                    curve.postWrapMode = WrapMode.PingPong;
                    return (int)before + " " + (int)curve.preWrapMode + " " + (int)curve.postWrapMode + " " + R(curve.Evaluate(4));
                case "Empty": return new AnimationCurve().length + " " + new AnimationCurve().keys.Length;
                case "CleanupTwice":
                    MethodInfo cleanup = typeof(AnimationCurve).GetMethod("Cleanup", BindingFlags.NonPublic | BindingFlags.Instance);
                    cleanup.Invoke(curve, null);
                    cleanup.Invoke(curve, null);
                    try
                    {
                        curve.Evaluate(0);
                    }
                    catch (NullReferenceException e)
                    {
                        return "cleaned " + e.Message;
                    }
                    return "still there";
                }
                return "unknown call " + call;
            });
        }

        public static AnimationCurve MakeCurve() { return new AnimationCurve(new Keyframe(0, 0), new Keyframe(1, 1)); }

        // The same answers from a thread the runtime made: no thread check refuses them.
        public static string FromWorkerThread()
        {
            string result = null;
            System.Threading.Thread thread = new System.Threading.Thread(() => {
                result = Outcome.Of(() => FloatToHalf(1.0f) + " " + PowersOfTwo(5) + " " + Rotations("Inverse") + " " + Curve("Sorted") + " " + Matrices("Determinant") + " " + R(Noise(0.5f, 0.5f)));
            });
            thread.Start();
            thread.Join();
            return result;
        }
    }
}
