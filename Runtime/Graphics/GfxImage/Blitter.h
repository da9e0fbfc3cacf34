#pragma once
// The pixel engine under ImageReference: row functions that convert between
// pixel layouts or scale one row (nearest or bilinear, 16.16 fixed point),
// and the drivers that combine them into whole-image copies, conversions and
// scaling. Row functions work on caller memory only and allocate nothing;
// the drivers allocate their row buffers once per blit. Any thread.
#include <cstdint>
#include "Runtime/Graphics/Image.h"

namespace prcore
{
    // The argument of every row function.
    struct InnerInfo
    {
        void* dst;
        const void* src;
        const void* src2;      // second input row (bilinear only)
        uint32_t count;        // output pixels
        uint32_t x;            // start in the input row, 16.16
        uint32_t dx;           // step per output pixel, 16.16
        uint32_t fy;           // vertical weight of src2: the 16-bit fraction (integer kernels)
        float fyFloat;         // the same in [0, 1) (float kernels)
        uint32_t srcCount;     // input pixels in the row: scalers never read past it
    };

    typedef void (*InnerFunc)(const InnerInfo* info);

    struct Blitter
    {
        InnerFunc func = nullptr;
        void Blit(const InnerInfo& info) const { func(&info); }
    };

    // One direct converter, or two through an ARGB32 row buffer (the common
    // pairs of the latter kind in one pass that gives the same bits).
    class BlitterRemapAny
    {
    public:
        BlitterRemapAny() = default;
        BlitterRemapAny(int srcFormat, int dstFormat);
        ~BlitterRemapAny();
        BlitterRemapAny(const BlitterRemapAny&) = delete;
        BlitterRemapAny& operator=(const BlitterRemapAny&) = delete;

        // False when the pair has no converter (a layout outside the eleven).
        bool IsValid() const { return m_First.func != nullptr; }
        void Blit(const InnerInfo& info);

    private:
        bool m_TwoStep = false;
        Blitter m_First;
        Blitter m_Second;
        uint8_t* m_Buffer = nullptr;
        int m_Capacity = 0;
        int m_BytesPerPixel = 0;
    };

    enum BlitKernelMode
    {
        kBlitConvert = 0,
        kBlitNearest = 1,
        kBlitBilinear = 2
    };

    // Mode 0: the direct converter of the pair (null when the pair goes through
    // ARGB32 or is the same layout); mode 1: the nearest scaler for the source's
    // bytes per pixel; mode 2: the bilinear scaler of its layout class.
    InnerFunc GetIntegerBlitter(int srcFormat, int dstFormat, int mode);
    int DefaultIntegerBlitFormat(int mode);
    InnerFunc SelectBlitFunc(int format, int count, const int* formats, const InnerFunc* functions);

    void BlitImage(const ImageReference& src, const ImageReference& dst, int mode);
    void BlitImage(const ImageReference& src, const ImageReference& dst, int x, int y);
    void BlitImageFloat(const ImageReference& src, const ImageReference& dst, int mode);
    void FlipImageY(const ImageReference& image);
    void ClearImage(const ImageReference& image, const ColorRGBA32& color, int clearMode);
    void ClearImageFloat(const ImageReference& image, const ColorRGBA32& color, int clearMode);

    // Grey value of an 8-bit colour: floor(r 0.299) + floor(g 0.587) + floor(b 0.114).
    int Luminance(int r, int g, int b);

    // The mode-2 steps along one axis from size s to size d: start and step, 16.16.
    void BilinearSteps(int s, int d, uint32_t& start, uint32_t& step);
}
