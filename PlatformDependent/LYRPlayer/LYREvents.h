#pragma once
// The TV's own SDL event types and their layouts, as the TV's SDL port
// delivers them into SDL 1.2's event queue (user types below 32 are accepted
// there, so the desktop host and the tests push them into the real queue).
//
// Keys, mouse motion and user events use SDL's own structures. The touch-pad,
// two-hand and sensor layouts are ours: every field fits inside SDL_Event on a
// 64-bit host too, so the second hand's valid flag sits at byte 20 and the
// sensor's two host blocks are the user event's data pointers.
#include <SDL/SDL.h>
#include <cstdint>

enum LYREventType
{
    kLYREventTwoHand = 21,
    kLYREventTouchPad = 22,
    kLYREventSensor = 23,
    kLYREventUser = 24,
};

// The remote's key symbols.
enum LYRKeySymbol
{
    kLYRKeySelect = 122,
    kLYRKeyHome = 333,
    kLYRKeyEscape = 344,
    kLYRKeyExit = 345,
    kLYRKeyUp = 346,
    kLYRKeyDown = 347,
    kLYRKeyRight = 348,
    kLYRKeyLeft = 349,
    kLYRKeySelectAlternative = 354,
};

enum LYRTouchPadAction { kLYRTouchPadRelease = 2, kLYRTouchPadMove = 3 };
// Touch-pad coordinates run 0..1024; two-hand coordinates are in 1920 x 1080.
const int kLYRTouchPadRange = 1024;
const int kLYRTwoHandWidth = 1920;
const int kLYRTwoHandHeight = 1080;
// User event code of a pointer re-centre request.
const int kLYRUserCodeCentrePointer = 0;

struct LYRTouchPadEvent
{
    uint8_t type;       // 0
    uint8_t padding[3];
    int32_t action;     // 4
    int16_t x;          // 8
    int16_t y;          // 10, from the top
};

struct LYRHand
{
    int16_t state;
    int16_t x;
    int16_t y;
};

struct LYRTwoHandEvent
{
    uint8_t type;       // 0
    uint8_t padding0;
    LYRHand first;      // 2, 4, 6
    uint8_t padding1[4];
    uint8_t firstValid; // 12
    uint8_t padding2;
    LYRHand second;     // 14, 16, 18
    uint8_t secondValid; // 20
};

// Sensor kinds of a sensor event.
enum LYRSensorKind { kLYRSensorAccelerometer = 2, kLYRSensorGyroscope = 3 };

struct LYRSensorEvent
{
    uint8_t type;       // 0
    uint8_t sensor;     // 1
    uint8_t padding[2];
    int32_t code;       // 4
    void* data1;        // three floats, freed through the host library
    void* data2;        // freed through the host library
};

static_assert(sizeof(LYRTouchPadEvent) <= sizeof(SDL_Event), "touch-pad event fits an SDL event");
static_assert(sizeof(LYRTwoHandEvent) <= sizeof(SDL_Event), "two-hand event fits an SDL event");
static_assert(sizeof(LYRSensorEvent) <= sizeof(SDL_Event), "sensor event fits an SDL event");
