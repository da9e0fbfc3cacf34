/*
 * Packs textures into one atlas by placing their sizes in a tree of rectangles, largest area
 * first, and starting again with a bigger atlas or smaller inputs until all fit. Only then are the
 * rectangles written, the format chosen and the atlas initialised, after which the pixels are
 * copied as whole blocks or through scaling blits. Each input keeps a pointer to its leaf, so the
 * tree has to outlive the copying. The simple entry point removes null and repeated inputs
 * beforehand, maps the rectangles back afterwards and can finish with the upload.
 */
#include "Runtime/Geometry/TextureAtlas.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageOperations.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/BitUtility.h"
#include "Runtime/Utilities/LogAssert.h"

// Deleting a child runs its destructor, which calls Reset again, so the whole subtree goes and
// every leaf pointer into it becomes invalid. The pointers must be nulled because Insert takes a
// non-null first child to mean an inner node. Position and size stay as they are.
void Node::Reset()
{
    delete child[0];
    delete child[1];
    child[0] = child[1] = nullptr;
    taken = false;
}

Node* Node::Insert(float& w, float& h, float padX, float padY, bool align)
{
    // Children are created in pairs, so testing the first is enough. The second is tried only when
    // the first has no room.
    if (child[0] != nullptr)
    {
        if (Node* placed = child[0]->Insert(w, h, padX, padY, align))
            return placed;
        return child[1]->Insert(w, h, padX, padY, align);
    }
    if (taken)
        return nullptr;
    // Padding counts as part of the request, and the half unit absorbs rounding: a node 64 wide
    // with padding 2 accepts whole widths up to 62.
    if (w > width - padX + 0.5F || h > height - padY + 0.5F)
        return nullptr;
    const float leftW = width - w;
    const float leftH = height - h;
    // A leftover of at most twice the padding on both axes is not worth a split, so the leaf takes
    // it all and may be larger than the request. With padding 2, a 60 x 60 request takes a whole
    // 64 x 64 node. The 1e-5 stands in for zero when there is no padding.
    if ((leftW <= std::max(2.0F * padX, 1e-5F) && leftH <= std::max(2.0F * padY, 1e-5F)) ||
        (align && leftW < 4.0F && leftH < 4.0F))
    {
        taken = true;
        return this;
    }
    child[0] = new Node();
    child[1] = new Node();
    // Rounds a cut up to a multiple of 4 so that leaves start on block boundaries: 10 becomes 12,
    // and 12 stays 12.
    auto alignUp = [align](float f) { return align ? float((int(f) + 3) & ~3) : f; };
    // The cut goes across the axis with more left over, and the first child then gets cut on the
    // other axis. A 10 x 10 request in 64 x 32 leaves 54 and 22, so it cuts at x = 10 and then,
    // inside the 10 x 32 strip, at y = 10.
    if (leftW > leftH)
    {
        const float f = alignUp(padX + w);
        child[0]->x = x; child[0]->y = y; child[0]->width = f; child[0]->height = height;
        child[1]->x = x + f; child[1]->y = y; child[1]->width = width - f; child[1]->height = height;
    }
    else
    {
        const float f = alignUp(padY + h);
        child[0]->x = x; child[0]->y = y; child[0]->width = width; child[0]->height = f;
        child[1]->x = x; child[1]->y = y + f; child[1]->width = width; child[1]->height = height - f;
    }
    return child[0]->Insert(w, h, padX, padY, align);
}

namespace
{
// The size to pack, which may be smaller than the texture after halving or shrinking. The leaf
// belongs to the tree and is replaced on every placement attempt.
struct PackedInput
{
    int width;
    int height;
    Node* leaf;
};

// Input indices by decreasing packed area.
struct IndexSorter
{
    const std::vector<PackedInput>* inputs;
    bool operator()(int a, int b) const
    {
        const PackedInput& pa = (*inputs)[a];
        const PackedInput& pb = (*inputs)[b];
        // The product is taken in 64 bits because large sides overflow 32. The strict comparison
        // is what std::sort requires; inputs of equal area may come out in any order.
        return int64_t(pa.width) * pa.height > int64_t(pb.width) * pb.height;
    }
};

const char kNotReadableMessage[] =
    "Could not read texture data for texture '%s'. Make sure that Read/Write access is enabled in the texture importer advanced settings\n";

// Expects unscaled DXT1 or DXT5 sources in leaves placed with alignment, since blocks can be moved
// but not resized.
void CopyCompressed(Texture2D* atlas, int format, Texture2D* const* textures, const std::vector<PackedInput>& inputs,
                    const std::vector<int>& order)
{
    const int blockBytes = format == kTexFormatDXT1 ? 8 : 16;
    const int atlasMips = atlas->CountDataMipmaps();
    const int atlasWidth = atlas->GetDataWidth(), atlasHeight = atlas->GetDataHeight();
    for (int index : order)
    {
        Texture2D* source = textures[index];
        const SharedTextureData* data = source->GetTextureData();
        // A source without pixels in memory is reported and skipped; its area keeps the zeros
        // written before copying, and the pack still succeeds.
        if (data == nullptr || !data->HasData())
        {
            ErrorStringMsg(kNotReadableMessage, source->GetName());
            continue;
        }
        const int sourceFormat = source->GetTextureFormat();
        int x = int(inputs[index].leaf->x), y = int(inputs[index].leaf->y);
        int leafW = int(inputs[index].leaf->width), leafH = int(inputs[index].leaf->height);
        int srcW = source->GetDataWidth(), srcH = source->GetDataHeight();
        int dstW = atlasWidth, dstH = atlasHeight;
        const int mips = std::min(atlasMips, source->CountDataMipmaps());
        for (int mip = 0; mip < mips; ++mip)
        {
            uint8_t* level = atlas->GetWritableImageData(0) + CalculateMipMapOffset(atlasWidth, atlasHeight, format, mip);
            // Counts in blocks: x / 4 across plus dstW / 4 for each block row. At x = 8, y = 4 in
            // a 64-wide DXT5 level that is 2 + 16 = 18 blocks, or 288 bytes.
            uint8_t* dst = level + (int64_t(x / 4) + int64_t(dstW) * (y / 4) / 4) * blockBytes;
            const uint8_t* src = data->GetImageData(0) + CalculateMipMapOffset(source->GetDataWidth(), source->GetDataHeight(), sourceFormat, mip);
            // The formats differ only for a DXT1 source in a DXT5 atlas, because a single DXT5
            // input already makes the atlas DXT5.
            if (sourceFormat == format)
                BlitCopyCompressedImage(format, src, srcW, srcH, dst, dstW, dstH, false);
            else
                BlitCopyCompressedDXT1ToDXT5(src, srcW, srcH, dst, dstW, dstH);
            x /= 2;
            y /= 2;
            leafW /= 2;
            leafH /= 2;
            // A level never gets smaller than one 4 x 4 block in storage, so these sizes stop at
            // 4.
            srcW = std::max(srcW / 2, 4);
            srcH = std::max(srcH / 2, 4);
            dstW = std::max(dstW / 2, 4);
            dstH = std::max(dstH / 2, 4);
            // A level can be copied only while its position falls on a block boundary and its leaf
            // holds a whole block. A texture at x = 8 moves to 4 and then to 2, so its copying
            // ends after two levels.
            if ((x % 4) != 0 || (y % 4) != 0 || leafW < 4 || leafH < 4)
                break;
        }
    }
}

void CopyUncompressed(Texture2D* atlas, Texture2D* const* textures, const std::vector<PackedInput>& inputs,
                      const std::vector<int>& order, int padding)
{
    const int atlasMips = atlas->CountDataMipmaps();
    for (int index : order)
    {
        Texture2D* source = textures[index];
        const Node& leaf = *inputs[index].leaf;
        int x = int(leaf.x), y = int(leaf.y);
        int w = inputs[index].width, h = inputs[index].height;
        // The area written is the leaf without its padding, at least 1 and never more than the
        // packed size, so a roomy leaf does not stretch its image.
        int n = std::min(std::max(int(leaf.width) - padding, 1), w);
        int o = std::min(std::max(int(leaf.height) - padding, 1), h);
        const int mips = std::min(atlasMips, source->CountDataMipmaps());
        for (int mip = 0; mip < mips; ++mip)
        {
            ImageReference level;
            if (!atlas->GetWriteImageReference(&level, 0, mip))
                break;
            ImageReference destination = level.ClipImage(x, y, n, o);
            ImageReference own;
            const SharedTextureData* data = source->GetTextureData();
            // The source's own level is used only when it is uncompressed and exactly w x h. A
            // 4096-wide input packed at 2048 fails this at each level and goes through the scaled
            // scratch image instead.
            const bool hasOwn = data != nullptr && data->HasData() && !IsAnyCompressedTextureFormat(source->GetTextureFormat()) &&
                                data->GetImageReference(&own, 0, mip) && own.GetWidth() == w && own.GetHeight() == h;
            if (hasOwn)
                destination.BlitImage(own, own.GetWidth() == n && own.GetHeight() == o ? ImageReference::kBlitCopy : ImageReference::kBlitScaleBilinear);
            else
            {
                Image scratch(w, h, kTexFormatRGBA32);
                source->ExtractImageImpl(&scratch, ImageReference::kBlitScaleBilinear, true, 0);
                destination.BlitImage(scratch, w == n && h == o ? ImageReference::kBlitCopy : ImageReference::kBlitScaleBilinear);
            }
            x /= 2;
            y /= 2;
            w = std::max(w / 2, 1);
            h = std::max(h / 2, 1);
            n = std::max(n / 2, 1);
            o = std::max(o / 2, 1);
        }
    }
}
}

// Every texture must be non-null and rects must hold count entries. When the shrinks run out,
// neither the atlas nor rects has been written; when the atlas refuses its size, rects already
// holds the placement.
bool PackTextureAtlas(Texture2D* atlas, int maxSize, int count, Texture2D* const* textures, Rectf* rects, int padding,
                      int initFlags)
{
    maxSize = std::max(maxSize, 8);
    std::vector<PackedInput> inputs(count);
    // 0 means no block copying, 1 a DXT1 atlas and 2 a DXT5 atlas. Zero is final, since DXT5
    // raises the value only from 1: the inputs DXT1, RGBA32, DXT5 give 1, 0, 0.
    int compressed = 1;
    bool all16 = true, anyMips = false, anyNoMips = false;
    for (int i = 0; i < count; ++i)
    {
        Texture2D* t = textures[i];
        PackedInput& in = inputs[i];
        in.width = t->GetDataWidth();
        in.height = t->GetDataHeight();
        in.leaf = nullptr;
        bool halved = false;
        // Each side is halved on its own, so proportions can change: with a limit of 2048, a 4096
        // x 512 input packs as 2048 x 512.
        while (in.width > maxSize)
        {
            in.width /= 2;
            halved = true;
        }
        while (in.height > maxSize)
        {
            in.height /= 2;
            halved = true;
        }
        const int format = t->GetTextureFormat();
        if (halved || (format != kTexFormatDXT1 && format != kTexFormatDXT5))
            compressed = 0;
        else if (format == kTexFormatDXT5 && compressed == 1)
            compressed = 2;
        all16 &= format == kTexFormatARGB16 || format == kTexFormatRGBA16;
        if (t->HasMipMap())
            anyMips = true;
        else
            anyNoMips = true;
    }
    // Block copying takes the mip levels from the sources, so it needs them in all inputs or in
    // none.
    if (anyMips && anyNoMips)
        compressed = 0;

    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), IndexSorter{&inputs});

    // The area sum in 64 bits: 200 inputs of 4096 x 4096 exceed 32.
    int64_t area = 0;
    for (const PackedInput& in : inputs)
        area += int64_t(in.width) * in.height;
    // The starting size comes from the total area. Three 32 x 32 inputs add up to 3072, whose root
    // of 55 rounds up to a width of 64; 3072 / 64 = 48 then gives a height of 64. The caps keep
    // both values within 32 bits before rounding.
    const uint32_t side = uint32_t(std::min<int64_t>(int64_t(std::sqrt(double(area))), UINT32_MAX / 2));
    int width = int(std::min<int64_t>(NextPowerOfTwo(side), maxSize));
    int height = int(std::min<int64_t>(NextPowerOfTwo(uint32_t(std::min<int64_t>(area / std::max(width, 1), UINT32_MAX / 2))), maxSize));
    width = std::max(width, 1);
    height = std::max(height, 1);

    Node root;
    int shrinks = 0;
    for (;;)
    {
        // Every attempt starts from an empty tree, because leaves placed for the previous size no
        // longer apply.
        root.Reset();
        root.x = root.y = 0;
        root.width = float(width);
        root.height = float(height);
        bool placedAll = true;
        for (int index : order)
        {
            float w = float(inputs[index].width), h = float(inputs[index].height);
            inputs[index].leaf = root.Insert(w, h, float(padding), float(padding), compressed != 0);
            if (inputs[index].leaf == nullptr)
            {
                placedAll = false;
                break;
            }
        }
        if (placedAll)
            break;
        // The shorter side doubles, and height goes first on a tie: 64 x 64 becomes 64 x 128, then
        // 128 x 128. Inputs shrink only once neither side can grow.
        if (width < maxSize && (height == maxSize || width < height))
            width *= 2;
        else if (height < maxSize)
            height *= 2;
        else
        {
            if (shrinks == kAtlasMaxShrinks)
                return false;
            for (PackedInput& in : inputs)
                if (in.width > 4 && in.height > 4)
                {
                    in.width = 3 * in.width / 4;
                    in.height = 3 * in.height / 4;
                }
            // Shrunk inputs need scaling, which whole blocks can't do, so the atlas becomes
            // uncompressed and later attempts drop the alignment.
            compressed = 0;
            ++shrinks;
        }
    }

    for (int i = 0; i < count; ++i)
    {
        const float x = inputs[i].leaf->x, y = inputs[i].leaf->y;
        const float w = float(inputs[i].width), h = float(inputs[i].height);
        // The rectangle covers the packed image only, without padding or spare leaf room, as
        // fractions of the final atlas size.
        rects[i] = Rectf(x / width, y / height, (x + w) / width - x / width, (y + h) / height - y / height);
    }

    const GraphicsCaps& caps = GetGraphicsCaps();
    int format = kTexFormatARGB32;
    if (compressed == 1)
        format = kTexFormatDXT1;
    else if (compressed == 2)
        format = kTexFormatDXT5;
    else if (all16 && count > 0)
        format = caps.SupportsTextureFormat(kTexFormatARGB16) ? kTexFormatARGB16
                 : caps.SupportsTextureFormat(kTexFormatRGBA16) ? kTexFormatRGBA16 : kTexFormatARGB32;
    // One input with mipmaps is enough to give the atlas a mip chain.
    const int flags = initFlags | (anyMips ? Texture2D::kMipmapMask : 0);
    if (!atlas->InitTexture(width, height, format, flags, 1, -1, 0))
    {
        ErrorStringObject("Unable to init atlas texture", atlas);
        return false;
    }
    // Cleared first because padding and unused areas are never written by the copies.
    uint8_t* pixels = atlas->GetWritableImageData(0);
    if (pixels != nullptr)
        memset(pixels, 0, atlas->GetTextureData()->GetImageSize());
    if (compressed != 0)
        CopyCompressed(atlas, format, textures, inputs, order);
    else
        CopyUncompressed(atlas, textures, inputs, order, padding);
    return true;
}

bool PackTextureAtlasSimple(Texture2D* atlas, int maxSize, int count, Texture2D* const* textures, Rectf* rects,
                            int padding, bool upload, bool makeNoLongerReadable)
{
    maxSize = std::min(GetGraphicsCaps().maxTextureSize, maxSize);
    std::vector<Texture2D*> distinct;
    // Maps each input to its place among the distinct textures, with -1 for null: the inputs a,
    // null, b, a give 0, -1, 1, 0.
    std::vector<int> slot(count, -1);
    for (int i = 0; i < count; ++i)
    {
        if (textures[i] == nullptr)
        {
            rects[i] = Rectf(0, 0, 0, 0);
            continue;
        }
        const auto found = std::find(distinct.begin(), distinct.end(), textures[i]);
        slot[i] = int(found - distinct.begin());
        // Appending may invalidate the iterator, so the slot has to be computed before this.
        if (found == distinct.end())
            distinct.push_back(textures[i]);
    }
    // With only null inputs nothing is packed, but the upload below still runs if requested.
    if (!distinct.empty())
    {
        std::vector<Rectf> distinctRects(distinct.size());
        if (!PackTextureAtlas(atlas, maxSize, int(distinct.size()), distinct.data(), distinctRects.data(), padding, 0))
            return false;
        for (int i = 0; i < count; ++i)
            if (slot[i] >= 0)
                rects[i] = distinctRects[slot[i]];
    }
    if (upload)
        UploadTextureAtlas(atlas, makeNoLongerReadable);
    return true;
}

void UploadTextureAtlas(Texture2D* atlas, bool makeNoLongerReadable)
{
    // Compressed atlases keep the levels that were copied block by block; the others get theirs
    // rebuilt from the packed image.
    if (!IsAnyCompressedTextureFormat(atlas->GetTextureFormat()))
        atlas->RebuildMipMap();
    if (makeNoLongerReadable)
    {
        // Both flags are set before AwakeFromLoad, so they already hold when it runs.
        atlas->SetIsReadable(false);
        atlas->SetIsUnreloadable(false);
    }
    atlas->AwakeFromLoad(kDefaultAwakeFromLoad);
}
