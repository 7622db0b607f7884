# Disc fixtures for the CD-ROM tests: the disc builder (a library of its own, which the build's
# disc maker tools/disc-builder uses too), chdman as a fixture maker, and the fake mod-runtime
# disc layer (objects, so that they take the place of the product's placeholder at link time).
if(NOT TARGET qm_disc_fixtures)
  add_library(qm_disc_writer STATIC ${CMAKE_CURRENT_LIST_DIR}/disc_builder.cpp)
  target_include_directories(qm_disc_writer PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)
  add_library(qm_disc_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/chdman.cpp)
  target_link_libraries(qm_disc_fixtures PUBLIC qm_disc_writer)

  add_library(qm_fake_mod_disc OBJECT ${CMAKE_CURRENT_LIST_DIR}/fake_mod_plan.cpp)
  target_include_directories(qm_fake_mod_disc PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
