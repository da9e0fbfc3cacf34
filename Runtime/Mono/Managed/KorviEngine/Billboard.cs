// Billboards: an asset of pre-rendered images of an object from several
// directions, and the renderer that draws the image facing the camera.
namespace KorviEngine
{
    public sealed partial class BillboardAsset : Object {}

    public sealed partial class BillboardRenderer : Renderer {}
}
