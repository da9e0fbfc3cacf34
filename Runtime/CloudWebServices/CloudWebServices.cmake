# The analytics session code: events grouped into session containers, their
# folders on disk, and the dispatcher that posts them through a REST client
# over the engine's web request. Nothing in the player creates its owner; the
# tests build it. Needs the WWW area (so the armhf build, which has no
# libcurl, leaves it out with WWW).
korvi_add_area(NAME CloudWebServices
  DEPENDS Foundation Objects JSON WWW KorviSpookyHash)
