# One static library per src/ folder (util, the ground layer, is qm_util, below). Sources are picked up by glob so a new file in a subsystem needs no edit here; the
# libraries call each other freely, so everything that links them does so through one
# rescanning link group.
set(QM_SUBSYSTEMS
  platform core devices cdrom gpu config host overlays gl present
  widescreen framegen content savestate mods diag launcher)

# A sanitizer build (a debug build) compiles the runtime's libraries at -O1, the level
# AddressSanitizer is meant to run at: at -O0 every value lives in memory and every one of those
# loads and stores is checked, and the stand-in title ran a third as fast (its machine tests took
# minutes each), with no check more. The settings and mod readers stay at -O0: they parse once,
# and the TOML templates they instantiate take three times as long to compile optimised. Tests
# and translated guest code keep their own levels.
set(QM_SANITIZE_UNOPTIMISED config mods)

function(qm_add_subsystem name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp
    ${CMAKE_SOURCE_DIR}/src/${name}/*.c)
  # The program's main stays out of the libraries (tests link the launcher without it).
  list(FILTER srcs EXCLUDE REGEX "/src/launcher/main\\.cpp$")
  # The built-in mod plugins register from static constructors: they go in as objects.
  list(FILTER srcs EXCLUDE REGEX "/src/mods/builtins/")
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(qm_${name} STATIC ${srcs})
  target_include_directories(qm_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(qm_${name} PUBLIC Threads::Threads)
  if(QM_SANITIZE AND NOT name IN_LIST QM_SANITIZE_UNOPTIMISED)
    target_compile_options(qm_${name} PRIVATE -O1)
  endif()
endfunction()

# src/util, the ground layer under every other (types, hashes, the reader of outside numbers):
# the platform layer uses it too, so a program that links the platform layer alone (the disc
# builder) gets it through qm_platform.
function(qm_add_util)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/util/*.cpp)
  add_library(qm_util STATIC ${srcs})
  target_include_directories(qm_util PUBLIC ${CMAKE_SOURCE_DIR}/src)
  if(QM_SANITIZE)
    target_compile_options(qm_util PRIVATE -O1)
  endif()
endfunction()

# Hooks a lower layer owns and an upper one arms as the program loads (a static registrar in
# the upper library): nothing in the lower layer names the registrar's file, so every program
# asks the linker for it by one of its symbols, and gets the hooks whether or not it runs
# start-up (the headless runner, the test machines).
set(QM_HOOK_REGISTRARS
  ws_arm_machine_hooks ws_arm_cpu_hooks gl_arm_gpu_hooks vk_arm_gpu_hooks
  content_arm_gpu_hooks present_arm_content_hooks mod_arm_motion_memory
  launcher_arm_savestate_frontend diag_arm_host_quit diag_arm_cpu_bind
  savestate_arm_cpu_bind framegen_arm_render_pass overlays_arm_machine_hooks
  devices_arm_clock_hooks cdrom_arm_clock_hooks gpu_arm_clock_hooks
  devices_arm_io_hooks cdrom_arm_io_hooks gpu_arm_io_hooks)

# The sanitizers' run-time defaults of a sanitizer build (cmake/sanitizer_options.cpp). The
# runtime has a weak default of its own, so the definition goes into each program as an object:
# from a library the linker would never take it.
if(QM_SANITIZE)
  add_library(qm_sanitizer_options OBJECT ${CMAKE_SOURCE_DIR}/cmake/sanitizer_options.cpp)
endif()

# Links every subsystem library into target, in a group so cross-library calls resolve
# whatever the order. Extra libraries (doubles) passed before the group take precedence.
function(qm_link_all target)
  set(libs)
  foreach(s ${QM_SUBSYSTEMS})
    list(APPEND libs qm_${s})
  endforeach()
  string(REPLACE ";" "," joined "${libs}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${joined}>")
  foreach(sym ${QM_HOOK_REGISTRARS})
    target_link_options(${target} PRIVATE "LINKER:--undefined=${sym}")
  endforeach()
  if(QM_SANITIZE)
    target_link_libraries(${target} PRIVATE qm_sanitizer_options)
  endif()
endfunction()
