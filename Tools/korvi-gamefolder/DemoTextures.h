#pragma once
// The demo's textures in the first scene's shared assets: one readable
// RGBA32 texture, "DemoTexture" (a 64 x 64 picture of four coloured
// quadrants with a white diagonal), as local identifier 2, listed by the
// scene's preload data so that it loads with the scene. Given a resource
// file path, the pixels go to that file and the texture stores only the
// reference (by the file's name, relative to the data folder), so that the
// player streams them. The texture lives as long as this object (the writer
// keeps a pointer until it builds).
#include <cstdint>
#include <string>
#include "Runtime/Math/Color.h"

class PreloadData;
class SerializedFileWriter;
class Texture2D;

const char* const kDemoTextureName = "DemoTexture";
enum { kDemoTextureSize = 64, kDemoTextureLocalID = 2 };
// The demo texture's pixel at (x, y), counted from the bottom left.
ColorRGBA32 DemoTexturePixel(int x, int y);

class DemoSharedAssets
{
public:
    DemoSharedAssets(SerializedFileWriter& shared, PreloadData& preload, const std::string& resourceFilePath = std::string());
    // False when the resource file could not be written.
    bool IsValid() const { return m_Valid; }
    ~DemoSharedAssets();
    DemoSharedAssets(const DemoSharedAssets&) = delete;
    DemoSharedAssets& operator=(const DemoSharedAssets&) = delete;
    // Null when it could not be made.
    Texture2D* GetTexture() const { return m_Texture; }

private:
    Texture2D* m_Texture;
    bool m_Valid;
};
