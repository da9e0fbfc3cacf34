// The texture-ID map's hash and entries, and the vertex-declaration cache's
// create-once, commit and clear behaviour with a counting factory.
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"

TEST(TextureIdMap, TheHashIsJenkinsThirtyTwoBitMix)
{
    TextureIDHashFunctor hash;
    // Zero does not hash to zero: the first step alone already turns it into 0x7ed55d16.
    EXPECT_EQ(hash(TextureID(0)), 0x6B4ED927u);
    EXPECT_EQ(hash(TextureID(1)), 0xB48681B6u);
}

TEST(TextureIdMap, EntriesAreOverwrittenRemovedAndAddedAgain)
{
    TextureIdMap::Initialize();
    TextureIdMap::UpdateTexture(TextureID(3), 30);
    TextureIdMap::UpdateTexture(TextureID(3), 31);
    EXPECT_EQ(TextureIdMap::GetCount(), 1u);
    EXPECT_EQ(TextureIdMap::QueryNativeTexture(TextureID(3)), 31);
    TextureIdMap::RemoveTexture(TextureID(3));
    // Removing an ID that was not added must do nothing.
    TextureIdMap::RemoveTexture(TextureID(99));
    EXPECT_EQ(TextureIdMap::QueryNativeTexture(TextureID(3)), 0);
    // Adding must work again after an erase, although the table marks the erased slot with its
    // deleted key.
    TextureIdMap::UpdateTexture(TextureID(3), 32);
    EXPECT_EQ(TextureIdMap::QueryNativeTexture(TextureID(3)), 32);

    // The device's register and unregister calls must reach this same static table.
    GfxDeviceNull device;
    device.RegisterNativeTexture(TextureID(4), 40, kTexDim2D);
    EXPECT_EQ(TextureIdMap::QueryNativeTexture(TextureID(4)), 40);
    device.UnregisterNativeTexture(TextureID(4));
    EXPECT_EQ(TextureIdMap::QueryNativeTexture(TextureID(4)), 0);
    TextureIdMap::Cleanup();
    // ID 3 still held 32 before Cleanup, so 0 shows that the table is gone and that a query
    // without one is allowed.
    EXPECT_EQ(TextureIdMap::QueryNativeTexture(TextureID(3)), 0);
}

namespace
{
    // Counts factory and destroy calls. A declaration here is really a heap int that is not read
    // as a VertexDeclaration; its address serves as identity.
    class CountingDeclCache : public VertexDeclarationCache
    {
    public:
        // Clear has to run here, because in the base destructor the call to
        // DestroyVertexDeclaration would no longer reach this override.
        ~CountingDeclCache() override { Clear(); }
        int created = 0;
        int destroyed = 0;
        bool returnNull = false;
        bool commitInside = false;

    protected:
        VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& channels) override
        {
            (void)channels;
            created++;
            // The factory runs inside GetVertexDecl, so this Commit meets a reader count of 1.
            if (commitInside)
                Commit();
            return returnNull ? nullptr : reinterpret_cast<VertexDeclaration*>(new int(created));
        }
        void DestroyVertexDeclaration(VertexDeclaration* decl) override
        {
            destroyed++;
            // Deleting null is a no-op, which covers the entries cached with returnNull set.
            delete reinterpret_cast<int*>(decl);
        }
    };

    // Layouts made here differ just in the dimension of channel 0, so equal arguments give equal
    // keys.
    VertexChannelsInfo Layout(uint8_t dimension)
    {
        VertexChannelsInfo info;
        info.channels[0].dimension = dimension;
        return info;
    }
}

TEST(VertexDeclarationCache, EqualLayoutsAreCreatedOnceAndServedFromTheCommittedMapAfterCommit)
{
    CountingDeclCache cache;
    VertexDeclaration* a = cache.GetVertexDecl(Layout(3));
    // Nothing is committed yet, so this second request is answered from the pending map.
    EXPECT_EQ(cache.GetVertexDecl(Layout(3)), a);
    EXPECT_EQ(cache.created, 1);
    EXPECT_EQ(cache.GetPendingCount(), 1u);
    cache.Commit();
    EXPECT_EQ(cache.GetPendingCount(), 0u);
    EXPECT_EQ(cache.GetCommittedCount(), 1u);
    EXPECT_EQ(cache.GetVertexDecl(Layout(3)), a);
    EXPECT_EQ(cache.created, 1);
    EXPECT_NE(cache.GetVertexDecl(Layout(2)), a);
}

TEST(VertexDeclarationCache, ClearDestroysPendingEntriesToo)
{
    CountingDeclCache cache;
    cache.GetVertexDecl(Layout(1));
    cache.Commit();
    cache.GetVertexDecl(Layout(2));
    cache.Clear();
    // One declaration was committed and one was still pending.
    EXPECT_EQ(cache.destroyed, 2);
    EXPECT_EQ(cache.GetCommittedCount(), 0u);
    EXPECT_EQ(cache.GetPendingCount(), 0u);
}

TEST(VertexDeclarationCache, ANullDeclarationStaysCached)
{
    CountingDeclCache cache;
    cache.returnNull = true;
    EXPECT_EQ(cache.GetVertexDecl(Layout(1)), nullptr);
    EXPECT_EQ(cache.GetVertexDecl(Layout(1)), nullptr);
    EXPECT_EQ(cache.created, 1);
}

TEST(VertexDeclarationCache, ConcurrentReadersCreateEachLayoutOnce)
{
    CountingDeclCache cache;
    std::vector<std::thread> threads;
    // Each thread asks for dimensions 0 to 7 over and over. Nothing is committed, so each request
    // goes through the pending map; the plain int counter is enough because the factory runs under
    // its mutex.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; i++)
                cache.GetVertexDecl(Layout(static_cast<uint8_t>(i % 8)));
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(cache.created, 8);
    EXPECT_EQ(cache.GetReadersInside(), 0);
}

#if !defined(NDEBUG)
// Needs a debug build, since with NDEBUG readers are not counted and Commit would not abort.
TEST(VertexDeclarationCacheDeathTest, CommitWhileAReaderIsInsideStops)
{
    EXPECT_DEATH({
        CountingDeclCache cache;
        cache.commitInside = true;
        cache.GetVertexDecl(Layout(1));
    }, "");
}
#endif
