#pragma once
// Fixtures of the text tests: the engine's classes, the recording null
// device (keeping uploaded bytes, so an atlas can be read back), and a font
// folder assembled from the installed font packages (never committed):
// Liberation Sans in four styles, DejaVu Sans and its Bold, and the
// two-face WenQuanYi Micro Hei collection. The installed-font map is
// rebuilt from that folder for every test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/TextRendering/BoxFontTestSupport.h"
#include "Runtime/TextRendering/DynamicFontData.h"
#include "Runtime/TextRendering/Font.h"

namespace TextRenderingTests
{
const char* const kLiberationFolder = "/usr/share/fonts/truetype/liberation2/";
const char* const kDejaVuFolder = "/usr/share/fonts/truetype/dejavu/";
const char* const kWenQuanYiFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

inline dynamic_array<core::string> Names(std::initializer_list<const char*> names)
{
    dynamic_array<core::string> list(kMemTempAlloc);
    for (const char* name : names)
        list.push_back(name);
    return list;
}

inline dynamic_array<uint8_t> ReadFile(const std::string& path)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    bytes.resize_uninitialized(size_t(size));
    if (fread(bytes.data(), 1, size_t(size), file) != size_t(size))
        bytes.clear();
    fclose(file);
    return bytes;
}

class FontTest : public ObjectStoredFormTest
{
protected:
    void SetUp() override
    {
        ObjectStoredFormTest::SetUp();
        m_SavedDevice = IsGfxDevice() ? &GetUncheckedGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        m_Device.SetKeepTextureBytes(true);
        m_Caps->maxTextureSize = 16384;
        m_Fonts = Path("fonts");
        ASSERT_EQ(0, mkdir(m_Fonts.c_str(), 0755));
        Link(std::string(kLiberationFolder) + "LiberationSans-Regular.ttf");
        Link(std::string(kLiberationFolder) + "LiberationSans-Bold.ttf");
        Link(std::string(kLiberationFolder) + "LiberationSans-Italic.ttf");
        Link(std::string(kLiberationFolder) + "LiberationSans-BoldItalic.ttf");
        Link(std::string(kDejaVuFolder) + "DejaVuSans.ttf");
        Link(kWenQuanYiFile);
        UseFontFolder(m_Fonts);
        TextRenderingPrivate::SetPlatformFallbackFamilies(Names({"Liberation Sans", "WenQuanYi Micro Hei"}));
    }
    void TearDown() override
    {
        TextRenderingPrivate::SetGlyphBitmapSourceForTests(nullptr);
        ObjectStoredFormTest::TearDown();
        TextRenderingPrivate::DynamicFontMap::StaticDestroy();
        SetGfxDevice(m_SavedDevice);
    }
    void Link(const std::string& file)
    {
        const std::string name = file.substr(file.rfind('/') + 1);
        ASSERT_EQ(0, symlink(file.c_str(), (std::string(m_Fonts.c_str()) + "/" + name).c_str())) << file;
    }
    void UseFontFolder(const core::string& folder)
    {
        dynamic_array<core::string> folders(kMemTempAlloc);
        folders.push_back(folder);
        TextRenderingPrivate::SetFontFolders(folders);
        TextRenderingPrivate::DynamicFontMap::StaticDestroy();
    }
    // A dynamic font with its atlas texture, as the importer makes one.
    TextRenderingPrivate::Font& MakeDynamicFont(const dynamic_array<core::string>& names, int size, const dynamic_array<uint8_t>* data = nullptr)
    {
        using TextRenderingPrivate::Font;
        Font& font = Make<Font>();
        Texture2D& texture = Make<Texture2D>();
        font.SetConvertCase(TextRenderingPrivate::kDynamicFont);
        font.SetFontNamesDirect(names);
        font.SetFontSize(size);
        font.SetTexture(PPtr<Texture>(&texture));
        if (data != nullptr)
            font.SetFontData(data->data(), data->size());
        font.AwakeFromLoad(kDidLoadFromDisk);
        return font;
    }
    // A static 16 px font of boxes (SetUpBoxFont).
    TextRenderingPrivate::Font& MakeBoxFont(float spaceAdvance = 5.0f)
    {
        TextRenderingPrivate::Font& font = Make<TextRenderingPrivate::Font>();
        SetUpBoxFont(font, spaceAdvance);
        return font;
    }
    // The atlas as the device holds it: every sub-image upload to the
    // texture, in order, painted into one w x h image.
    std::vector<uint8_t> ReadBackAtlas(const Texture2D& texture, int width, int height) const
    {
        std::vector<uint8_t> image(size_t(width) * height, 0);
        for (const GfxDeviceNull::TextureSubUpload& upload : m_Device.GetTextureSubUploads())
        {
            if (upload.id != texture.GetTextureID().m_ID)
                continue;
            for (int y = 0; y < upload.height; ++y)
                for (int x = 0; x < upload.width; ++x)
                {
                    const int ax = upload.x + x, ay = upload.y + y;
                    EXPECT_TRUE(ax >= 0 && ay >= 0 && ax < width && ay < height) << "upload outside the texture";
                    if (ax >= 0 && ay >= 0 && ax < width && ay < height)
                        image[size_t(ay) * width + ax] = upload.bytes[size_t(y) * upload.width + x];
                }
        }
        return image;
    }

    GfxDeviceNull m_Device;
    ScopedGraphicsCaps m_Caps;
    GfxDevice* m_SavedDevice = nullptr;
    core::string m_Fonts;
};
}
