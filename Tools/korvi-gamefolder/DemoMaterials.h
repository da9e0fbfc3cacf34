#pragma once
// The demo's material in the first scene's shared assets: "DemoColored", on
// the built-in shader "Hidden/Internal-Colored" of the resource file, with
// its "_Color" saved, as local identifier 3, and the variant collection
// "DemoVariants" (4) naming that shader's plain variant; both listed by the
// scene's preload data so that they load with the scene. They live as long
// as this object (the writer keeps pointers until it builds).
#include "Runtime/Math/Color.h"

class Material;
class ShaderVariantCollection;
class PreloadData;
class SerializedFileWriter;

const char* const kDemoMaterialName = "DemoColored";
const char* const kDemoVariantCollectionName = "DemoVariants";
enum { kDemoMaterialLocalID = 3, kDemoVariantCollectionLocalID = 4 };
// Its "_Color", as saved (exact in 8 bits whether or not it is converted;
// not the error shader's magenta, so that a frame tells the two apart).
const ColorRGBAf kDemoMaterialColor(0.0f, 1.0f, 1.0f, 1.0f);

class DemoSharedMaterials
{
public:
    DemoSharedMaterials(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoSharedMaterials();
    DemoSharedMaterials(const DemoSharedMaterials&) = delete;
    DemoSharedMaterials& operator=(const DemoSharedMaterials&) = delete;

private:
    Material* m_Material;
    ShaderVariantCollection* m_Variants;
};
