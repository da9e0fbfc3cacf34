// Random numbers from the engine's one script generator.
namespace KorviEngine
{
    // The generator's four words, saved by Random.state and put back by assigning it.
    public struct RandState
    {
        // Written and read by the engine only.
#pragma warning disable 169
        int m_X, m_Y, m_Z, m_W;
#pragma warning restore 169
    }

    public sealed partial class Random
    {
        // min inclusive, max exclusive (or the other way round when min > max); min when equal.
        public static int Range(int min, int max) { return RandomRangeInt(min, max); }

        public static Vector2 insideUnitCircle
        {
            get
            {
                Vector2 point;
                GetRandomUnitCircle(out point);
                return point;
            }
        }
    }
}
