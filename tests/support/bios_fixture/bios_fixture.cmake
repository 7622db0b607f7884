# The fixture BIOS unit: hand-written code that follows the generated-code contract, with its
# table and backend. Never linked into the product.
if(NOT TARGET qm_bios_fixture)
  add_library(qm_bios_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/bios_fixture.cpp)
  target_include_directories(qm_bios_fixture PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
