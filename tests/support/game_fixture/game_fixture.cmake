# The fixture game unit: hand-written code in the game flavour of the generated-code contract,
# with the game unit's tables. Linked as objects, so its tables take the place of the empty
# default game unit in the test that links it. Never linked into the product.
if(NOT TARGET qm_game_fixture)
  add_library(qm_game_fixture OBJECT ${CMAKE_CURRENT_LIST_DIR}/game_fixture.cpp)
  target_include_directories(qm_game_fixture PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
