# Asset bundles and the "archive:/" file system over their archives.
korvi_add_area(NAME AssetBundles
  DIRS Runtime/AssetBundles Runtime/VirtualFileSystem/AssetBundleFileSystem
  # The services that load, cache, unload and collect what bundles bring.
  UNITS Runtime/Misc/AssetBundleUnloading Runtime/Misc/CachingManager
        Runtime/Misc/AdsIdHandler
  DEPENDS Foundation Objects WebSupport)
