# The participant client served by the relay. Until the client's own build exists, a small
# fixture tree stands in for it.
if(NOT "participant" IN_LIST ZV_EMBED_BUNDLES)
  zv_embed_bundle(participant ${CMAKE_SOURCE_DIR}/relay/participant_fixture GZIP)
endif()
