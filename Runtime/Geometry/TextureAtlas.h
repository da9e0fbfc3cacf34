#pragma once
// Packs textures into one atlas texture and reports where each landed as a
// rectangle in units of the atlas size. Placement uses a binary tree of
// rectangles; the atlas grows in powers of two up to a maximum size, and
// DXT1/DXT5 sources are copied block by block into a compressed atlas when
// every source allows it. Placement is settled before the atlas is touched:
// a failed pack leaves the atlas as it was. Main thread.
#include <cstdint>
#include "Runtime/Math/Rect.h"

class Texture2D;

// A rectangle of the atlas in pixels; owns its two children (none for a leaf).
class Node
{
public:
    Node() : child{nullptr, nullptr}, x(0), y(0), width(0), height(0), taken(false), edgeFlags(0) {}
    ~Node() { Reset(); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Places a width x height rectangle in the subtree; null when it does not fit.
    Node* Insert(float& w, float& h, float padX, float padY, bool align);
    // Deletes the children and frees the rectangle.
    void Reset();

    Node* child[2];
    float x, y, width, height;
    bool taken;
    uint32_t edgeFlags;
};

// The device's maximum texture size bounds maxSize. Repeated inputs are
// packed once and share a rectangle; a null input gets (0, 0, 0, 0).
bool PackTextureAtlasSimple(Texture2D* atlas, int maxSize, int count, Texture2D* const* textures, Rectf* rects,
                            int padding, bool upload, bool makeNoLongerReadable);
bool PackTextureAtlas(Texture2D* atlas, int maxSize, int count, Texture2D* const* textures, Rectf* rects, int padding,
                      int initFlags);
void UploadTextureAtlas(Texture2D* atlas, bool makeNoLongerReadable);

// The most shrinks of every input before packing gives up.
const int kAtlasMaxShrinks = 100;
