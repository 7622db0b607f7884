# Disc fixtures for the CD-ROM tests: the disc builder (a library) and the fake mod-runtime
# disc layer (objects, so that they take the place of the product's placeholder at link time).
if(NOT TARGET qm_disc_fixtures)
  add_library(qm_disc_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/disc_builder.cpp ${CMAKE_CURRENT_LIST_DIR}/chdman.cpp)
  target_include_directories(qm_disc_fixtures PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)

  add_library(qm_fake_mod_disc OBJECT ${CMAKE_CURRENT_LIST_DIR}/fake_mod_plan.cpp)
  target_include_directories(qm_fake_mod_disc PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
