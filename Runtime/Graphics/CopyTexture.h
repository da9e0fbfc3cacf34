#pragma once
// Copying between textures: a whole texture, one element (cube face or
// array slice) at one mip level, or a rectangle of one. The copy always runs
// on the device; the CPU copies of textures that keep pixels are kept in
// step (byte for byte, or by a blit for regions of uncompressed formats).
// Every refusal logs one error and changes nothing. Region checks are written
// so that no script value can overflow them. Main thread.
class Texture;

bool CopyTexture(Texture* src, Texture* dst);
bool CopyTexture(Texture* src, int srcElement, int srcMip, Texture* dst, int dstElement, int dstMip);
bool CopyTexture(Texture* src, int srcElement, int srcMip, int srcX, int srcY, int srcWidth, int srcHeight, Texture* dst, int dstElement,
    int dstMip, int dstX, int dstY);
