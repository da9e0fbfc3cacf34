#pragma once
// The player library's host entry points and the frame driver. The TV host
// calls Game_Main once, on the thread that becomes the engine's main thread;
// it runs the whole life of the player and returns the exit code:
//    1  host platform version 1000 or lower; no host event manager; no data
//       folder; the managed runtime or the engine could not start; the game
//       refused an unforced quit
//   -1  SDL could not start; the graphics device could not be created
//    0  normal end (also when the device is lost during the final blanking)
//  100  normal end after the remote's home-menu key
// Quit and GetScreenshotFilePath may be called from any other host thread.
// KORVI_QUIT_AFTER_FRAMES=N in the environment ends the frame loop after N
// frames of the player loop (a host that plays a fixed number of frames).
#include <atomic>

#if defined(__GNUC__)
#define KORVI_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KORVI_EXPORT extern "C"
#endif

KORVI_EXPORT int Game_Main(const char* appPath, const char* persistentPath);
// Asks the player to end at the next frame boundary. Any thread: it only
// stores an atomic flag.
KORVI_EXPORT void Quit();
// Has the next rendered frame written to "screenshot.png" in the persistent
// data path, which is <persistent path>/_persist/<product name> once the
// player settings are loaded (systeminfo::GetPersistentDataPath), and copies
// that file's path into buffer (always terminated, the rest of the buffer
// zero). Waits at most kScreenshotTimeoutSeconds. Null, and the buffer empty,
// when called on the main thread, when the path does not fit, when the wait
// times out or when the screenshot could not be written.
KORVI_EXPORT char* GetScreenshotFilePath(char* buffer, int length);
// The platform's plug-in settings, given before Game_Main: the folder native
// plug-ins are loaded from (null or empty keeps "/dtv/") and the plug-in key
// as an RSA public-key blob (null keeps the current key). Plug-ins still
// load only when their signature verifies with that key. 0 when the key is
// refused (the folder is then left as it was, so a half-applied setting
// never loads anything) or given while Game_Main runs (logged, nothing
// changes), 1 otherwise.
KORVI_EXPORT int KorviSetPluginTrust(const char* pluginFolder, const void* keyBlob, int keyLength);
// The clock the splash's time is read from and its waits sleep on, given
// before Game_Main (null callbacks: the player's own clock again). A host
// running the player under test hands over a clock that each wait moves on,
// so that the splash takes its steps without its seconds. Given while
// Game_Main runs it is refused with a log line and the clock stays.
KORVI_EXPORT void KorviSetSplashClock(double (*now)(void* userData), void (*sleep)(void* userData, double seconds), void* userData);

enum SplashState { kSplashNotStarted = 0, kSplashShowing = 1, kSplashOver = 2 };
extern const double kSplashDurationSeconds;
extern const double kScreenshotTimeoutSeconds;

// The splash step; returns the new state.
int PlayerUpdateSplash();
// Steps the splash until it is over, sleeping a frame period between steps;
// returns the number of sleeps.
int WaitForSplashEnd();
int GetSplashState();
// The clock the splash reads: the player's own unless a test sets one (until
// ResetFrameDriverState).
struct TimeManagerClock;
void SetSplashClock(const TimeManagerClock& clock);

// Set when the frame loop must end (read at frame boundaries).
extern std::atomic<bool> gAlreadyClosing;
// Set by the remote's home-menu key: the normal exit code becomes 100.
extern std::atomic<bool> gIsQuelportButtonPushed;
// The splash step's SplashState (main thread).
extern int gShowingSplashScreen;

// The work of one frame: nothing once closing; a quit request starts closing;
// paused runs only the whilePaused callbacks; pausing becomes paused (with
// notification), then input and the player loop run.
void FrameDriverStep();

struct TimeManagerClock;
// Frame pacing: with a target frame rate of 1 or more whose period exceeds
// 1 ms, sleeps in 1 ms steps until the period has passed since frameStart.
// Returns the number of sleeps. A default clock is the player's own.
int WaitForFramePacing(int targetFrameRate, double frameStart, const TimeManagerClock& clock);

// The end of the player: blanks the screen twice, destroys the device, shuts
// SDL down and answers the normal exit code (100 after the home key, else 0).
// A device that stays lost skips the blanking but is still torn down.
int ShutdownDisplay();

// The remote's quit keys (main thread): the input manager's quit flag when it
// exists, else gAlreadyClosing.
void RequestPlayerQuit();

// Start-up state back to a fresh process's (tests).
void ResetFrameDriverState();
