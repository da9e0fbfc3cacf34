#pragma once
// An axis-aligned rectangle: origin (x, y) and size. Devices use RectT<int>
// for viewports and scissor rectangles.
template<typename T>
struct RectT
{
    T x = 0;
    T y = 0;
    T width = 0;
    T height = 0;

    RectT() = default;
    RectT(T x_, T y_, T width_, T height_) : x(x_), y(y_), width(width_), height(height_) {}

    bool operator==(const RectT& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const RectT& o) const { return !(*this == o); }
};

typedef RectT<int> RectInt;
