#pragma once
// The demo's canvases, with a game assembly only (their images are filled
// by CanvasProbe, Demo/Scripts):
//   - "DemoCanvas": an overlay canvas holding CanvasProbe, which sets its
//     scale factor to 2 (640 x 360 canvas units on a 1280 x 720 screen;
//     the stored form has no scale factor) and logs
//     "CanvasProbe: overlay size <w>x<h> scale <s>, will-render <n>" once a
//     second from the canvas's rect transform;
//   - "DemoCanvasImage" on it: an opaque orange image, 100 x 60 canvas units
//     centred at kDemoCanvasImageCentre from the canvas's centre;
//   - "DemoNestedCanvas" on it: a nested canvas with a CanvasGroup of alpha
//     0.5, holding "DemoNestedImage", a white image beside the orange one;
//   - "DemoWorldCanvas": a world-space canvas of 100 x 100 units at 0.004
//     of a world unit each, standing in front of the camera, holding
//     "DemoWorldImage", a blue image filling it.
//   - "Hud" on the overlay canvas (with the demo's text, which brings the
//     built-in font): HudText (Demo/Scripts) lays "Korvi" out in the
//     built-in font at size 32 with a text generator, in cyan from the
//     rectangle's upper-left corner, and hands the glyph quads to its canvas
//     renderer.
// Each image is a renderer whose rect transform the probe reads for its quad.
#include <cstdint>

class GameObject;
class MonoScript;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoCanvasProbeScriptClass = "CanvasProbe";
const char* const kDemoHudScriptClass = "HudText";
// Upper left, below the GUI window: 160 x 40 canvas units.
const float kDemoHudCentre[2] = {-240.0F, 105.0F};
const float kDemoHudSize[2] = {160.0F, 40.0F};
// In canvas units from the overlay canvas's centre, y up.
// Low on the left, over the floor only: the GUI window and the particles above keep their places.
const float kDemoCanvasImageCentre[2] = {-200.0F, -140.0F};
const float kDemoCanvasImageSize[2] = {100.0F, 60.0F};
const float kDemoNestedImageCentre[2] = {-80.0F, -140.0F};
// The world canvas's centre in the world: low on the right, above the ground in front.
const float kDemoWorldCanvasPosition[3] = {1.48F, -0.74F, 2.0F};
const float kDemoWorldCanvasUnit = 0.004F;
enum
{
    // Scene objects follow one another from here (to 3399 at most).
    kDemoCanvasFirstLocalID = 3350,
    // The Hud's objects (to 3849 at most).
    kDemoHudFirstLocalID = 3800
};

class DemoCanvasSceneObjects
{
public:
    DemoCanvasSceneObjects(SerializedFileWriter& scene, const FirstSceneScript& script, bool withHud);
    ~DemoCanvasSceneObjects();
    DemoCanvasSceneObjects(const DemoCanvasSceneObjects&) = delete;
    DemoCanvasSceneObjects& operator=(const DemoCanvasSceneObjects&) = delete;

private:
    GameObject* m_Overlay = nullptr;
    GameObject* m_World = nullptr;
    MonoScript* m_Script = nullptr;
    MonoScript* m_HudScript = nullptr;
};
