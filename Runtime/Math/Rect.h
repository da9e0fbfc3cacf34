/*
 * Stores a rectangle as corner and size and derives the far edges on request, so moving x or y
 * moves the whole rectangle.
 */
#pragma once
// An axis-aligned rectangle: position of its minimum corner and its size.
template<class T>
class RectT
{
public:
    T x, y, width, height;

    // The default is a unit square at the origin, not an empty rectangle.
    RectT() : x(0), y(0), width(1), height(1) {}
    RectT(T inX, T inY, T inWidth, T inHeight) : x(inX), y(inY), width(inWidth), height(inHeight) {}

    T GetXMax() const { return x + width; }
    T GetYMax() const { return y + height; }

    // Compares exactly, with no tolerance for float rounding.
    bool operator==(const RectT& r) const { return x == r.x && y == r.y && width == r.width && height == r.height; }
    bool operator!=(const RectT& r) const { return !(*this == r); }

    // Version 2: "x", "y", "width", "height".
    static const char* GetTypeString();
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(width, "width");
        transfer.Transfer(height, "height");
    }
};

// These are full specializations in a header, so they need inline to avoid duplicate definitions.
template<> inline const char* RectT<float>::GetTypeString() { return "Rectf"; }
template<> inline const char* RectT<int>::GetTypeString() { return "RectInt"; }

typedef RectT<float> Rectf;
typedef RectT<int> RectInt;
