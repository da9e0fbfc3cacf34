// The particle system component as scripts see it: an engine object whose
// members are native calls (the particle system binding table).
namespace KorviEngine
{
    public sealed partial class ParticleSystem : Component
    {
    }
}
