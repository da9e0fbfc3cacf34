// The keys of a colour gradient as scripts hand them over: the engine keeps
// at most eight of each kind, colours and alphas in bytes, times in 16 bits.
namespace KorviEngine
{
    public struct GradientColorKey
    {
        public Color color;
        public float time;

        public GradientColorKey(Color col, float time)
        {
            color = col;
            this.time = time;
        }
    }

    public struct GradientAlphaKey
    {
        public float alpha;
        public float time;

        public GradientAlphaKey(float alpha, float time)
        {
            this.alpha = alpha;
            this.time = time;
        }
    }

    public sealed partial class Gradient
    {
        public Color Evaluate(float time)
        {
            Color value;
            INTERNAL_CALL_Evaluate(time, out value);
            return value;
        }
    }
}
