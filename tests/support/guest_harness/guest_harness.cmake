# The headless guest harness: a machine with the test BIOS backend into which the guest
# programs built under <build>/guest/ are loaded and run. Never linked into the product.
if(NOT TARGET qm_guest_harness)
  add_library(qm_guest_harness OBJECT ${CMAKE_CURRENT_LIST_DIR}/guest_harness.cpp)
  target_include_directories(qm_guest_harness PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(qm_guest_harness PRIVATE GTest::gtest)
endif()
