// Components that add to what a camera draws: a projector's material cast
// through its frustum, a camera's own skybox, a flare at a light.
namespace KorviEngine
{
    public sealed partial class Projector : Behaviour {}
    public sealed partial class Skybox : Behaviour {}
    public sealed partial class LensFlare : Behaviour {}
}
