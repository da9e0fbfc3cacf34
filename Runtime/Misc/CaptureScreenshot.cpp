/*
 * Turns a requested path and super-size into a PNG of the rendered frame. Requests land in a
 * single mutex-guarded slot and get rising ticket numbers; UpdateCaptureScreenshot empties the
 * slot, captures with the lock released, then records the outcome that ScreenshotStateForTicket
 * reports. At normal size the frame already drawn is read back; a super-sized capture redraws it s
 * x s times with shifted cameras and sharpened textures and interleaves the passes into one
 * picture. CaptureScreenshotImmediate bypasses the slot and shares just the writing step.
 */
#include "Runtime/Misc/CaptureScreenshot.h"
#include <unistd.h>
#include <climits>
#include <cmath>
#include <mutex>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
    // The mutex guards every field. queuedTicket is either 0 or equal to lastTicket, because a new
    // request overwrites the slot and takes the next number. Both finished fields change together
    // under one lock, so a reader sees a matching pair.
    struct ScreenshotQueue
    {
        std::mutex mutex;
        std::string path;
        int superSize = 0;
        unsigned queuedTicket = 0;    // 0: nothing queued
        unsigned lastTicket = 0;
        unsigned finishedTicket = 0;  // the newest request taken
        ScreenshotState finishedState = kScreenshotNone;
        ScreenshotFrameRenderer* renderer = nullptr;
    };

    ScreenshotQueue& Queue()
    {
        // A function-local static is constructed on first use, and C++ makes that construction
        // thread-safe, so the first request may come from any thread.
        static ScreenshotQueue s_Queue;
        return s_Queue;
    }

    std::string MakeScreenshotPathAbsolute(const std::string& path)
    {
        if (!path.empty() && path[0] == '/')
            return path;
        char directory[PATH_MAX];
        // When the current directory can't be read, the path stays relative and is resolved
        // whenever the file is opened.
        if (getcwd(directory, sizeof(directory)) == nullptr)
            return path;
        return std::string(directory) + "/" + path;
    }

    // A camera as it was before a super-sized capture shifted it.
    struct ScreenshotCameraState
    {
        Camera* camera;
        // Kept beside the pointer because a pass can destroy the camera: the ID is looked up
        // first, and the pointer is used only if the lookup still yields it.
        int instanceID;
        Rectf viewport;
        Matrix4x4f projection;
        bool implicitProjection;
    };

    std::vector<ScreenshotCameraState> RememberScreenshotCameras()
    {
        std::vector<ScreenshotCameraState> states;
        if (const RenderManager* manager = GetRenderManagerPtr())
            for (const PPtr<Camera>& entry : manager->GetOnscreenCameras())
                if (Camera* camera = dynamic_pptr_cast<Camera*>(entry))
                    states.push_back({camera, camera->GetInstanceID(), camera->GetNormalizedViewportRect(), camera->GetProjectionMatrix(),
                                      camera->IsImplicitProjectionMatrix()});
        return states;
    }

    // Each pass starts from the camera's own projection, so that a matrix a
    // script set survives the capture.
    void RestoreScreenshotCameraProjection(const ScreenshotCameraState& state)
    {
        // An implicit camera is reset rather than given its saved matrix, since setting a matrix
        // would make it explicit and stop it from following its own camera settings.
        if (state.implicitProjection)
            state.camera->ResetProjectionMatrix();
        else
            state.camera->SetProjectionMatrix(state.projection);
    }

    // Cameras destroyed by an earlier pass's drawing are left alone.
    bool ScreenshotCameraStillExists(const ScreenshotCameraState& state)
    {
        const RenderManager* manager = GetRenderManagerPtr();
        // By instance ID: the pointer of a destroyed camera must not be touched.
        return manager != nullptr && InstanceIDToObject(state.instanceID) == state.camera && manager->HasCamera(state.camera);
    }

    // Moves every camera's picture by (column / s - 0.5, row / s - 0.5)
    // pixels, so that pass (column, row) samples the scene at the large
    // picture's pixels (px * s + column, py * s + row).
    void ShiftScreenshotCameras(const std::vector<ScreenshotCameraState>& states, int column, int row, int s)
    {
        for (const ScreenshotCameraState& state : states)
        {
            if (!ScreenshotCameraStillExists(state))
                continue;
            Camera& camera = *state.camera;
            // Undoes the previous pass's shift. Without this the offsets would add up from pass to
            // pass.
            RestoreScreenshotCameraProjection(state);
            const Rectf rect = camera.GetCameraRect(true);
            // An empty rectangle would divide by zero below; such a camera keeps its unshifted
            // projection.
            if (rect.width <= 0.0f || rect.height <= 0.0f)
                continue;
            // Clip space spans 2 units across the rectangle, so one pixel is 1 / (0.5 * width).
            // With s = 2 and a width of 4, column 0 is -0.5 pixel, giving ox = -0.25, and column 1
            // gives 0.
            const float ox = (static_cast<float>(column) / static_cast<float>(s) - 0.5f) / (0.5f * rect.width);
            const float oy = (static_cast<float>(row) / static_cast<float>(s) - 0.5f) / (0.5f * rect.height);
            Matrix4x4f projection = camera.GetProjectionMatrix();
            // Both branches move the picture by -ox, which moves the sample points by +ox. An
            // orthographic matrix does it through the translation column, as w is 1. In a
            // perspective matrix column 2 is multiplied by view z and then divided by w = -z,
            // which flips the sign, hence += instead of -=.
            if (camera.GetOrthographic())
            {
                projection.Get(0, 3) -= ox;
                projection.Get(1, 3) -= oy;
            }
            else
            {
                projection.Get(0, 2) += ox;
                projection.Get(1, 2) += oy;
            }
            camera.SetProjectionMatrix(projection);
        }
    }

    void RestoreScreenshotCameras(const std::vector<ScreenshotCameraState>& states)
    {
        for (const ScreenshotCameraState& state : states)
        {
            if (!ScreenshotCameraStillExists(state))
                continue;
            // The shift leaves the viewport alone, but scripts run by a pass may have changed it.
            state.camera->SetNormalizedViewportRect(state.viewport);
            RestoreScreenshotCameraProjection(state);
        }
    }

    // While a super-sized capture renders, 2D textures with mips sample
    // s times sharper (their mip bias lowered by 1 + log2(s)) and every
    // texture takes the full anisotropic range; the destructor restores both.
    class ScreenshotTextureSharpening
    {
    public:
        explicit ScreenshotTextureSharpening(int s)
        {
            dynamic_array<Object*> textures(kMemTempAlloc);
            Object::FindObjectsOfType(Texture::GetClassIDStatic(), textures, false);
            // For s = 2 the bias is -2, for s = 4 it is -3. It is added to the texture's own bias,
            // so 0.25 becomes -1.75 at s = 2.
            const float bias = -1.0f - std::log2(static_cast<float>(s));
            for (Object* object : textures)
            {
                Texture* texture = static_cast<Texture*>(object);
                // Saved before the change, and for unchanged textures too, so the destructor can
                // write the exact old value back instead of subtracting. The ID stands in for a
                // pointer because a pass may destroy the texture.
                m_Saved.push_back({object->GetInstanceID(), texture->GetSettings().m_MipBias});
                if (texture->GetDimension() == kTexDim2D && texture->HasMipMap())
                    texture->GetSettings().m_MipBias += bias;
                texture->ApplySettings();
            }
            // The old limits must be read before the next line overwrites them.
            TextureSettings::GetAnisoLimits(m_MinAniso, m_MaxAniso);
            TextureSettings::SetAnisoLimits(16, 16);
        }
        ~ScreenshotTextureSharpening()
        {
            TextureSettings::SetAnisoLimits(m_MinAniso, m_MaxAniso);
            for (const Saved& saved : m_Saved)
            {
                // The ID may no longer name an object, or may name one of another type, so both
                // are checked before the cast. Textures created during the passes aren't in the
                // list and are left as they are.
                Object* object = Object::IDToPointer(saved.instanceID);
                if (object == nullptr || !object->IsDerivedFrom(Texture::GetClassIDStatic()))
                    continue;
                Texture* texture = static_cast<Texture*>(object);
                texture->GetSettings().m_MipBias = saved.mipBias;
                texture->ApplySettings();
            }
        }

    private:
        struct Saved { int instanceID; float mipBias; };
        std::vector<Saved> m_Saved;
        int m_MinAniso = 1;
        int m_MaxAniso = 16;
    };

    void RenderScreenshotPass(ScreenshotFrameRenderer* renderer)
    {
        if (renderer != nullptr)
            renderer();
        else if (RenderManager* manager = GetRenderManagerPtr())
            manager->RenderCameras(0, nullptr);
    }

    // Renders the s x s passes of a super-sized capture into image, whose
    // pixel (px * s + c, py * s + r) comes from pixel (px, py) of pass (c, r).
    // The cameras and the sRGB-write state are restored whether or not every
    // read-back worked.
    bool CaptureSuperSized(GfxDevice& device, int width, int height, int s, ScreenshotFrameRenderer* renderer,
                           std::vector<uint8_t>& image)
    {
        // Holds one pass at screen size and is reused by each pass.
        std::vector<uint8_t> scratch(static_cast<size_t>(width) * height * 4);
        const size_t largeWidth = static_cast<size_t>(width) * s;
        const bool sRGBWrite = device.GetSRGBWrite();
        // The cameras must be recorded before the first shift, or a shifted matrix would be taken
        // for the original. The sharpening object lives until the function returns, so its
        // destructor also runs after a failed read-back.
        const std::vector<ScreenshotCameraState> cameras = RememberScreenshotCameras();
        ScreenshotTextureSharpening sharpening(s);
        bool captured = true;
        for (int r = 0; r < s && captured; r++)
            for (int c = 0; c < s && captured; c++)
            {
                ShiftScreenshotCameras(cameras, c, r, s);
                RenderScreenshotPass(renderer);
                captured = device.CaptureScreenshot(0, 0, width, height, scratch.data());
                if (!captured)
                    break;
                // With width 8 and s = 2, pass (1, 0) puts its pixel (3, 1) at column 3 * 2 + 1 =
                // 7 of row 1 * 2 + 0 = 2. The large row is 16 pixels, so that is pixel 2 * 16 + 7
                // = 39, copied from scratch pixel 1 * 8 + 3 = 11.
                for (int py = 0; py < height; py++)
                    for (int px = 0; px < width; px++)
                        memcpy(&image[((static_cast<size_t>(py) * s + r) * largeWidth + static_cast<size_t>(px) * s + c) * 4],
                               &scratch[(static_cast<size_t>(py) * width + px) * 4], 4);
            }
        RestoreScreenshotCameras(cameras);
        device.SetSRGBWrite(sRGBWrite);
        return captured;
    }

    // Writes a read-back picture, or says why there is none.
    bool StoreCapture(bool captured, const std::vector<uint8_t>& image, int width, int height, const std::string& path)
    {
        if (!captured)
        {
            ErrorString("Failed to capture screen shot");
            return false;
        }
        if (!WriteRGBA32BottomUpAsPNGFile(image.data(), width, height, path.c_str()))
        {
            ErrorString("Failed to store screen shot");
            return false;
        }
        return true;
    }

    // Reads the frame (s sub-frames per side when super-sized) and writes the file.
    bool CaptureToFile(const std::string& path, int superSize, ScreenshotFrameRenderer* renderer)
    {
        // Without a screen manager both sides are 0, which passes the memory check and is then
        // refused by the size check.
        const ScreenManager* screen = GetScreenManagerPtr();
        const int width = screen != nullptr ? screen->GetWidth() : 0;
        const int height = screen != nullptr ? screen->GetHeight() : 0;
        const int s = superSize < 2 ? 1 : superSize;
        const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(s) * s;
        // The RGBA picture and its RGB copy must fit, or the capture would
        // take the memory the game runs in.
        const uint64_t needed = pixels * 4 + pixels * 3;
        if (needed > kMaxScreenshotBytes)
        {
            ErrorStringMsg("Screen shot of %dx%d at super-size %d needs %llu MB, more than the %llu MB allowed", width, height, s,
                           static_cast<unsigned long long>(needed >> 20), static_cast<unsigned long long>(kMaxScreenshotBytes >> 20));
            return false;
        }
        if (width <= 0 || height <= 0)
        {
            ErrorString("Failed to capture screen shot");
            return false;
        }
        GfxDevice& device = GetGfxDevice();
        std::vector<uint8_t> image(static_cast<size_t>(pixels) * 4);
        // At s = 1 nothing is redrawn: the renderer isn't called and cameras and textures stay
        // untouched.
        const bool captured = s == 1 ? device.CaptureScreenshot(0, 0, width, height, image.data())
                                     : CaptureSuperSized(device, width, height, s, renderer, image);
        return StoreCapture(captured, image, width * s, height * s, path);
    }
}

unsigned QueueScreenshot(const std::string& path, int superSize)
{
    const std::string absolute = MakeScreenshotPathAbsolute(path);
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.path = absolute;
    // Clamped to 0..16, so -3 is kept as 0 and 20 as 16.
    queue.superSize = superSize < 0 ? 0 : (superSize > kMaxScreenshotSuperSize ? kMaxScreenshotSuperSize : superSize);
    queue.queuedTicket = ++queue.lastTicket;
    return queue.queuedTicket;
}

unsigned QueueScreenshotInFolder(const std::string& folder, const std::string& name, int superSize)
{
    if (folder.empty())
    {
        ErrorStringMsg("Screenshot '%s' not taken: there is no folder for screenshots.", name.c_str());
        // A refusal leaves the slot alone, so a request already pending stays queued. Ticket 0
        // reads back as kScreenshotNone.
        return 0;
    }
    if (name.empty() || PathLeavesItsRoot(core::string(name.c_str())))
    {
        ErrorStringMsg("Screenshot '%s' not taken: the name must stay inside '%s'.", name.c_str(), folder.c_str());
        return 0;
    }
    return QueueScreenshot(folder + "/" + name, superSize);
}

bool IsScreenshotQueued()
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.queuedTicket != 0;
}

std::string GetQueuedScreenshotPath(int* superSize)
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    // The super-size is written even when nothing is queued; it is then the value of the last
    // request, or 0 before the first.
    if (superSize != nullptr)
        *superSize = queue.superSize;
    return queue.queuedTicket != 0 ? queue.path : std::string();
}

void SetScreenshotFrameRenderer(ScreenshotFrameRenderer* renderer)
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    // Stays in force for later captures until replaced. UpdateCaptureScreenshot copies the pointer
    // when it takes a request, so a change made during a capture applies from the next one; null
    // returns to drawing the render manager's cameras.
    queue.renderer = renderer;
}

ScreenshotState ScreenshotStateForTicket(unsigned ticket)
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (ticket == 0 || ticket > queue.lastTicket)
        return kScreenshotNone;
    // This also covers a capture in progress, whose slot is already empty but whose ticket is not
    // yet finished.
    if (ticket > queue.finishedTicket)
        return kScreenshotQueued;
    // An earlier request replaced by a later one before a frame took it fails with it.
    return queue.finishedState;
}

void UpdateCaptureScreenshot()
{
    ScreenshotQueue& queue = Queue();
    std::string path;
    unsigned ticket;
    int superSize;
    ScreenshotFrameRenderer* renderer;
    {
        // The lock covers just the copying. Passes may run scripts that queue another screenshot,
        // and holding this non-recursive mutex across them would deadlock.
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.queuedTicket == 0)
            return;
        path = queue.path;
        ticket = queue.queuedTicket;
        superSize = queue.superSize;
        renderer = queue.renderer;
        queue.queuedTicket = 0;
    }
    bool written = false;
    if (IsGfxDevice())
        written = CaptureToFile(path, superSize, renderer);
    else
        ErrorString("Failed to capture screen shot");
    std::lock_guard<std::mutex> lock(queue.mutex);
    // Records the ticket that was taken, not lastTicket, so a request queued during the capture
    // still reads as queued and waits for the next call.
    queue.finishedTicket = ticket;
    queue.finishedState = written ? kScreenshotWritten : kScreenshotFailed;
}

void FinishAllCaptureScreenshot()
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.queuedTicket == 0)
        return;
    // Finishing the newest ticket also settles the earlier ones it replaced. With an empty slot
    // the call returns above and the last outcome stands.
    queue.finishedTicket = queue.queuedTicket;
    queue.finishedState = kScreenshotFailed;
    queue.queuedTicket = 0;
}

bool CaptureScreenshotImmediate(const std::string& path, int x, int y, int width, int height)
{
    // A zero or negative side gives 0 pixels, so the cast never sees a negative number. The factor
    // 7 below is the same 4 + 3 bytes per pixel as in CaptureToFile.
    const uint64_t pixels = width > 0 && height > 0 ? static_cast<uint64_t>(width) * static_cast<uint64_t>(height) : 0;
    if (pixels == 0 || pixels * 7 > kMaxScreenshotBytes || !IsGfxDevice())
    {
        ErrorString("Failed to capture screen shot");
        return false;
    }
    std::vector<uint8_t> image(static_cast<size_t>(pixels) * 4);
    const bool captured = GetGfxDevice().CaptureScreenshot(x, y, width, height, image.data());
    return StoreCapture(captured, image, width, height, MakeScreenshotPathAbsolute(path));
}
