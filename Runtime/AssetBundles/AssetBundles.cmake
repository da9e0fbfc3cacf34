# Asset bundles and the "archive:/" file system over their archives.
korvi_add_area(NAME AssetBundles
  DIRS Runtime/AssetBundles Runtime/VirtualFileSystem/AssetBundleFileSystem
  DEPENDS Foundation Objects)
