# Translated guest code: tools/recomp turns guest images into C++ units at build time. The
# units are build output under <build>/generated/ and are never committed.
set(QM_RECOMP_ROOT ${CMAKE_SOURCE_DIR}/tools/recomp)
file(GLOB QM_RECOMP_SOURCES CONFIGURE_DEPENDS ${QM_RECOMP_ROOT}/recomp/*.py)
set(QM_RECOMP ${CMAKE_COMMAND} -E env PYTHONPATH=${QM_RECOMP_ROOT} ${Python3_EXECUTABLE} -m recomp)
# Generated code is long straight-line code: -O1 keeps its compile time reasonable (a build
# can trade it for speed here), and the unused labels and temporaries of the mechanical
# emission are expected. Under the sanitizers, -O0: clang's optimiser over code instrumented by
# both AddressSanitizer and UBSan takes ten times as long on the largest units (over a quarter
# of an hour for QuillBIOS's first unit), and the checks stay the same.
if(QM_SANITIZE)
  set(QM_RECOMP_OPT -O0 CACHE STRING "Optimisation level of generated guest code")
else()
  set(QM_RECOMP_OPT -O1 CACHE STRING "Optimisation level of generated guest code")
endif()
set(QM_RECOMP_CXX_FLAGS ${QM_RECOMP_OPT} -fwrapv -fno-strict-aliasing -Wno-unused-label -Wno-unused-variable)
# Translated guest code reads no outside input: the fuzzing build leaves it without the fuzzer's
# coverage, which would only slow the runs of the title and the guest programs. Clang, which
# that build uses, also counts the emission's unused inline helpers and its branches that
# compare a register with itself.
if(QM_FUZZ)
  list(APPEND QM_RECOMP_CXX_FLAGS -fno-sanitize=fuzzer-no-link -Wno-unused-function -Wno-tautological-compare)
endif()

# Shared tail of the two functions: the OBJECT library over the generated files.
function(_qm_recomp_library target out sources depends_target)
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${out})
  target_compile_options(${target} PRIVATE ${QM_RECOMP_CXX_FLAGS})
  if(depends_target)
    add_dependencies(${target} ${depends_target})
  endif()
endfunction()

# add_recomp_game_unit(target (ELF x.elf | EXE x.exe) [DISCOVER] [SPLIT n] [GUEST guest_target]
#                      [ARGS extra translator options...])
# Translates the functions of a guest program that lie in the game text window into a game
# unit (func_<address>, the three game tables and the mode constructor), as an OBJECT library.
# Linking it replaces the empty default game unit. ELF takes the function boundaries from the
# symbols; EXE (or DISCOVER) finds the functions from the entry point alone.
function(add_recomp_game_unit target)
  cmake_parse_arguments(R "DISCOVER" "ELF;EXE;SPLIT;GUEST" "ARGS" ${ARGN})
  if(NOT R_SPLIT)
    set(R_SPLIT 1)
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/game/${target})
  if(R_ELF)
    set(input --elf ${R_ELF})
    set(dep ${R_ELF})
  else()
    set(input --exe ${R_EXE})
    set(dep ${R_EXE})
  endif()
  if(R_DISCOVER)
    list(APPEND input --discover)
  endif()
  set(files ${out}/game.h ${out}/game_tables.cpp)
  set(sources ${out}/game_tables.cpp)
  math(EXPR last "${R_SPLIT} - 1")
  foreach(k RANGE ${last})
    string(LENGTH "${k}" len)
    if(len EQUAL 1)
      set(k 0${k})
    endif()
    list(APPEND files ${out}/game_${k}.cpp)
    list(APPEND sources ${out}/game_${k}.cpp)
  endforeach()
  add_custom_command(
    OUTPUT ${files}
    COMMAND ${QM_RECOMP} game ${input} --split ${R_SPLIT} --stem game --out-dir ${out} ${R_ARGS}
    DEPENDS ${dep} ${QM_RECOMP_SOURCES}
    COMMENT "Translating ${target} (game unit)"
    VERBATIM)
  _qm_recomp_library(${target} ${out} "${sources}" "${R_GUEST}")
endfunction()

# add_recomp_bios_unit(target IMAGE rom.bin [ELF rom.elf] PREFIX P [SPLIT n] [REGISTRY]
#                      [GUEST guest_target] [ARGS extra translator options...])
# Translates a 512 KiB ROM image into a BIOS unit (<P>_func_*, continuation stubs, the sorted
# dispatch table, the dispatcher entries, image descriptor, kernel bodies and backend), as an
# OBJECT library. REGISTRY adds the built-in registry seam, which replaces the empty default.
function(add_recomp_bios_unit target)
  cmake_parse_arguments(R "REGISTRY" "IMAGE;ELF;PREFIX;SPLIT;GUEST" "ARGS" ${ARGN})
  if(NOT R_SPLIT)
    set(R_SPLIT 1)
  endif()
  string(TOLOWER ${R_PREFIX} stem)
  set(out ${CMAKE_BINARY_DIR}/generated/bios/${target})
  set(input --image ${R_IMAGE})
  set(deps ${R_IMAGE})
  if(R_ELF)
    list(APPEND input --elf ${R_ELF})
    list(APPEND deps ${R_ELF})
  endif()
  set(files ${out}/${stem}.h ${out}/${stem}_tables.cpp ${out}/${stem}_registry.cpp)
  set(sources ${out}/${stem}_tables.cpp)
  if(R_REGISTRY)
    list(APPEND sources ${out}/${stem}_registry.cpp)
  endif()
  math(EXPR last "${R_SPLIT} - 1")
  foreach(k RANGE ${last})
    string(LENGTH "${k}" len)
    if(len EQUAL 1)
      set(k 0${k})
    endif()
    list(APPEND files ${out}/${stem}_${k}.cpp)
    list(APPEND sources ${out}/${stem}_${k}.cpp)
  endforeach()
  add_custom_command(
    OUTPUT ${files}
    COMMAND ${QM_RECOMP} bios ${input} --prefix ${R_PREFIX} --stem ${stem} --split ${R_SPLIT} --out-dir ${out} ${R_ARGS}
    DEPENDS ${deps} ${QM_RECOMP_SOURCES}
    COMMENT "Translating ${target} (BIOS unit ${R_PREFIX})"
    VERBATIM)
  _qm_recomp_library(${target} ${out} "${sources}" "${R_GUEST}")
endfunction()
