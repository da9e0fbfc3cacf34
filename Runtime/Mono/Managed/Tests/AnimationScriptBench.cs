// Loops the animation script benchmark (bench/AnimationScriptBench.cpp)
// times from C#: SetFloat by a 16-character name beside SetFloat by its
// hash, and Animator.StringToHash beside a raw internal call the benchmark
// registers itself that hashes the string's UTF-8 bytes with zlib.
using KorviEngine;

namespace Korvi.Tests
{
    public static class AnimationScriptBench
    {
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
        static extern int RawZlibHash(string name);

        public const string kName = "SpeedOfTheDancer";
        static int s_Sink;

        public static void SetFloatByName(Animator animator, int count)
        {
            for (int i = 0; i < count; ++i)
                animator.SetFloat(kName, i);
        }
        public static void SetFloatByID(Animator animator, int count)
        {
            int id = Animator.StringToHash(kName);
            for (int i = 0; i < count; ++i)
                animator.SetFloat(id, i);
        }
        public static int StringToHash(int count)
        {
            for (int i = 0; i < count; ++i)
                s_Sink += Animator.StringToHash(kName);
            return s_Sink;
        }
        public static int RawHash(int count)
        {
            for (int i = 0; i < count; ++i)
                s_Sink += RawZlibHash(kName);
            return s_Sink;
        }
    }
}
