# The legacy particle components: emitters, animator, renderer, world
# collider, their module entry and script calls. The mesh hand-over unit
# stays with the meshes (Runtime/Graphics/Graphics.cmake).
korvi_add_area(NAME ParticlesLegacy
  DIRS Runtime/ParticlesLegacy
  DEPENDS Foundation Objects Geometry Graphics ParticleSystem Input
  TESTS ParticlesLegacy TEST_DEPENDS KorviBuildWriter)
