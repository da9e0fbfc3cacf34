// A transform laid out as a rectangle inside its parent's; layout components
// drive some of its properties and re-apply them when the engine asks.
namespace KorviEngine
{
    public sealed partial class RectTransform : Transform
    {
        public delegate void ReapplyDrivenProperties(RectTransform driven);

        public static event ReapplyDrivenProperties reapplyDrivenProperties;

        static void SendReapplyDrivenProperties(RectTransform driven)
        {
            ReapplyDrivenProperties handler = reapplyDrivenProperties;
            if (handler != null)
                handler(driven);
        }
    }
}
