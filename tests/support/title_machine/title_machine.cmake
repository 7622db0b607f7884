# The stand-in title run in process (QuillBIOS booting its disc) with the RAM-code dispatcher
# double that replays compiled title code and counts interpreted code, for the title's tests and
# its benchmark. A consumer links qm_title_machine with qm_quillbios_unit and
# qm_title_unit_counted and wraps dirty_ram_dispatch and its short way (qm_title_machine_link). Never linked into
# the product. The shadow check comes from the test support library (qmtest::shadow_replay).
if(NOT TARGET qm_title_machine)
  add_library(qm_title_machine OBJECT ${CMAKE_CURRENT_LIST_DIR}/title_machine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/title_dispatch_double.cpp)
  target_include_directories(qm_title_machine PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_SOURCE_DIR}/guest/title)
  target_compile_definitions(qm_title_machine PUBLIC QM_TITLE_DIR="${CMAKE_BINARY_DIR}/title"
    QM_QUILLBIOS_IMAGE="${QM_GUEST_DIR}/quillbios.bin" QM_TITLE_STAGE1="${QM_GUEST_DIR}/title_stage1.bin"
    QM_TITLE_STAGE2="${QM_GUEST_DIR}/title_stage2.bin")
  add_dependencies(qm_title_machine title_disc guest_quillbios)
endif()

function(qm_title_machine_link target)
  target_link_libraries(${target} PRIVATE qm_title_machine qm_quillbios_unit qm_title_unit_counted qm_test_support)
  target_link_options(${target} PRIVATE "LINKER:--wrap=dirty_ram_dispatch" "LINKER:--wrap=dirty_ram_dispatch_game")
endfunction()
