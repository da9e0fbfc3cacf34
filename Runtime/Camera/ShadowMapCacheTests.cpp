// The per-camera shadow-map cache on the recording null device with the
// global temporary render-texture pool: which of two stores under one light
// wins, what the losing caller is told, and that a clear hands every stored
// map back to the pool exactly once.
#include <gtest/gtest.h>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    class ShadowMapCacheTest : public CameraTestBase
    {
    protected:
        void SetUp() override
        {
            CameraTestBase::SetUp();
            m_Caps->supportsRenderTextures = true;
            m_Caps->supportsRenderTextureFormat[0] = true;
            RenderTextureMap::Initialize();
            // The engine's start-up may already have made the pool: counts are taken relative to it.
            m_OwnsPool = GetRenderBufferManagerPtr() == nullptr;
            if (m_OwnsPool)
                InitRenderBufferManager();
            m_TakenBefore = Taken();
            m_Cache = CreateShadowMapCache();
        }
        void TearDown() override
        {
            DestroyShadowMapCache(m_Cache);
            if (m_OwnsPool)
                CleanupRenderBufferManager();
            RenderTextureMap::Cleanup();
            CameraTestBase::TearDown();
        }
        RenderTexture* Temp()
        {
            return GetRenderBufferManager().GetTempBuffer(16, 16, RenderTexture::kDepth16, 0, 0, kRTReadWriteLinear);
        }
        static size_t Taken() { return GetRenderBufferManager().GetTakenBuffers().size(); }
        size_t TakenNow() const { return Taken() - m_TakenBefore; }
        // How often the texture sits in the pool's free list.
        static int FreeCount(RenderTexture* texture)
        {
            int n = 0;
            for (const RenderBufferManager::Entry& entry : GetRenderBufferManager().GetFreeBuffers())
                n += static_cast<RenderTexture*>(entry.texture) == texture ? 1 : 0;
            return n;
        }

        ScopedGraphicsCaps m_Caps;
        bool m_OwnsPool = false;
        size_t m_TakenBefore = 0;
        ShadowMapCache* m_Cache = nullptr;
    };
}

TEST_F(ShadowMapCacheTest, TheFirstStoreUnderALightWinsAndTheSecondIsRefusedToItsCaller)
{
    ShadowCachingData first;
    first.shadowMap = Temp();
    first.cascadeCount = 2;
    first.splitDistances[4] = 40.0f;
    ShadowCachingData second;
    second.shadowMap = Temp();
    second.cascadeCount = 4;

    EXPECT_TRUE(StoreShadowMapInCache(m_Cache, first, 7));
    EXPECT_FALSE(StoreShadowMapInCache(m_Cache, second, 7));
    const ShadowCachingData* found = FindShadowMapInCache(m_Cache, 7);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(first.shadowMap, found->shadowMap);
    EXPECT_EQ(2, found->cascadeCount);
    EXPECT_EQ(40.0f, found->splitDistances[4]);
    EXPECT_EQ(nullptr, FindShadowMapInCache(m_Cache, 8));
    EXPECT_EQ(nullptr, FindShadowMapInCache(nullptr, 7));
    EXPECT_FALSE(StoreShadowMapInCache(nullptr, first, 7));

    // The refused map is still the caller's: it goes back to the pool once,
    // so nothing stays taken after the cache is cleared.
    GetRenderBufferManager().ReleaseTempBuffer(second.shadowMap);
    ClearShadowMapCache(m_Cache);
    EXPECT_EQ(0u, TakenNow());
    EXPECT_EQ(nullptr, FindShadowMapInCache(m_Cache, 7));
}

TEST_F(ShadowMapCacheTest, ClearingReleasesEachStoredMapOnceAndSkipsEmptyEntries)
{
    LogCapture log;
    ClearShadowMapCache(m_Cache);
    ClearShadowMapCache(nullptr);
    EXPECT_EQ(0u, TakenNow());

    ShadowCachingData a, b, none;
    a.shadowMap = Temp();
    b.shadowMap = Temp();
    ASSERT_TRUE(StoreShadowMapInCache(m_Cache, a, 1));
    ASSERT_TRUE(StoreShadowMapInCache(m_Cache, b, 2));
    ASSERT_TRUE(StoreShadowMapInCache(m_Cache, none, 3));
    EXPECT_EQ(2u, TakenNow());
    ClearShadowMapCache(m_Cache);
    EXPECT_EQ(0u, TakenNow());
    EXPECT_EQ(1, FreeCount(a.shadowMap));
    EXPECT_EQ(1, FreeCount(b.shadowMap));
    // A second clear has nothing left to release (a double release would be refused with an error).
    ClearShadowMapCache(m_Cache);
    EXPECT_EQ(1, FreeCount(a.shadowMap));
    EXPECT_EQ(1, FreeCount(b.shadowMap));
    EXPECT_EQ("", log.Text());
    EXPECT_EQ(nullptr, FindShadowMapInCache(m_Cache, 1));
}
