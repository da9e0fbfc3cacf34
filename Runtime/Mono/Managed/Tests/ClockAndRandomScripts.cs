// Scripts that drive the time and random-number classes the way game code
// does; each returns what it read so the native tests can compare.
using KorviEngine;

namespace Korvi.Tests
{
    public static class TimeScripts
    {
        public static float SetFixedDeltaTime(float value) { Time.fixedDeltaTime = value; return Time.fixedDeltaTime; }
        public static float SetMaximumDeltaTime(float value) { Time.maximumDeltaTime = value; return Time.maximumDeltaTime; }
        public static float SetTimeScale(float value) { Time.timeScale = value; return Time.timeScale; }
        public static int SetCaptureFramerate(int value) { Time.captureFramerate = value; return Time.captureFramerate; }

        public static string Clocks()
        {
            return string.Format(System.Globalization.CultureInfo.InvariantCulture, "{0:R} {1:R} {2:R} {3:R} {4} {5}", Time.time,
                Time.timeSinceLevelLoad, Time.fixedTime, Time.deltaTime, Time.frameCount, Time.renderedFrameCount);
        }
    }

    public static class RandomScripts
    {
        public static int SeedAfterInitState(int seed, int draws)
        {
            KorviEngine.Random.InitState(seed);
            for (int i = 0; i < draws; i++)
                KorviEngine.Random.Range(0, 100);
            return KorviEngine.Random.seed;
        }

        static string Draws(int count)
        {
            var text = new System.Text.StringBuilder();
            for (int i = 0; i < count; i++)
                text.Append(KorviEngine.Random.Range(0, 1000)).Append(' ').Append(KorviEngine.Random.value.ToString("R")).Append(' ');
            return text.ToString();
        }

        // The draws after a saved state, then the draws after putting it back: equal when the state round-trips.
        public static bool StateRepeatsDraws()
        {
            RandState saved = KorviEngine.Random.state;
            string first = Draws(8);
            KorviEngine.Random.state = saved;
            return first == Draws(8);
        }

        public static float Range(float min, float max) { return KorviEngine.Random.Range(min, max); }
        public static int RangeInt(int min, int max) { return KorviEngine.Random.Range(min, max); }
        public static float Value() { return KorviEngine.Random.value; }

        // Smallest and largest of many integer draws, as "min max".
        public static string RangeIntSpan(int min, int max, int count)
        {
            int low = int.MaxValue, high = int.MinValue;
            for (int i = 0; i < count; i++)
            {
                int v = KorviEngine.Random.Range(min, max);
                low = System.Math.Min(low, v);
                high = System.Math.Max(high, v);
            }
            return low + " " + high;
        }

        // The first failure among many draws of the directions and rotations, or "".
        public static string CheckShapes(int count)
        {
            for (int i = 0; i < count; i++)
            {
                Quaternion q = KorviEngine.Random.rotation;
                if (q.w < 0 || System.Math.Abs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1) > 1e-4)
                    return "rotation " + q.x + " " + q.y + " " + q.z + " " + q.w;
                q = KorviEngine.Random.rotationUniform;
                if (q.w < 0 || System.Math.Abs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1) > 1e-4)
                    return "rotationUniform " + q.x + " " + q.y + " " + q.z + " " + q.w;
                Vector3 on = KorviEngine.Random.onUnitSphere;
                if (System.Math.Abs(on.x * on.x + on.y * on.y + on.z * on.z - 1) > 1e-4)
                    return "onUnitSphere";
                Vector3 inside = KorviEngine.Random.insideUnitSphere;
                if (inside.x * inside.x + inside.y * inside.y + inside.z * inside.z > 1 + 1e-4)
                    return "insideUnitSphere";
                Vector2 circle = KorviEngine.Random.insideUnitCircle;
                if (circle.x * circle.x + circle.y * circle.y > 1 + 1e-4)
                    return "insideUnitCircle";
            }
            return "";
        }
    }
}
