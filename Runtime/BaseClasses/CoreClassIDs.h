#pragma once
// Class IDs that code of several areas tests against without including the
// class itself (a transform is looked up by ID in the object model, which
// stands below the transform's own area). One list, so two units can never
// disagree on a number.
enum CoreClassID
{
    kObjectClassID = 0,
    kGameObjectClassID = 1,
    kComponentClassID = 2,
    kTransformClassID = 4,
    kGameManagerClassID = 9,
    kScriptComponentClassID = 114,
    kAssetBundleClassID = 142,
    kRectTransformClassID = 224
};
