# Guest programs: MIPS R3000A code of our own, cross-compiled with Debian's mipsel toolchain
# into PS-X EXEs at build time.
find_program(QM_GUEST_CC mipsel-linux-gnu-gcc)
find_program(QM_GUEST_LD mipsel-linux-gnu-ld)
find_program(QM_GUEST_OBJCOPY mipsel-linux-gnu-objcopy)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(NOT QM_GUEST_CC OR NOT QM_GUEST_LD OR NOT QM_GUEST_OBJCOPY)
  message(FATAL_ERROR "The MIPS cross compiler is missing: install the Debian packages "
                      "gcc-mipsel-linux-gnu and binutils-mipsel-linux-gnu (tools/install-deps.sh does).")
endif()

set(QM_GUEST_CFLAGS
  -march=r3000 -msoft-float -mno-abicalls -fno-pic -G0 -ffreestanding -fno-builtin -nostdlib
  -fno-jump-tables -mno-check-zero-division -O2 -Wall -Wextra
  -I${CMAKE_SOURCE_DIR}/guest/common)
set(QM_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)

# Compiles guest sources into objects under out/ (one per source, named after it): the list
# lands in the variable named by result. Sources in jump_table_sources keep the compiler's jump
# tables; extra_depends are files the sources take in without the compiler knowing.
function(_qm_guest_objects result out name sources jump_table_sources extra_depends)
  set(objects)
  foreach(src ${sources})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem ${abs} NAME)
    set(obj ${out}/${stem}.o)
    set(flags ${QM_GUEST_CFLAGS})
    if(src IN_LIST jump_table_sources)
      list(REMOVE_ITEM flags -fno-jump-tables)
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${QM_GUEST_CC} ${flags} -MMD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} ${extra_depends}
      DEPFILE ${obj}.d
      COMMENT "Guest: compiling ${stem} for ${name}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${result} ${objects} PARENT_SCOPE)
endfunction()

# add_guest_program(name SOURCES a.c b.S ... [LOAD_ADDRESS 0x80098000] [LINKER_SCRIPT x.ld]
#                   [JUMP_TABLES])
# Produces ${QM_GUEST_DIR}/<name>.exe (and .elf/.bin) and the target guest_<name>. The
# program is linked with the common start-up code and memory helpers, by the common link
# script at LOAD_ADDRESS or by its own. JUMP_TABLES lets the compiler turn the program's own
# switches into jump tables (the translator's tests need such code; the BIOS and the helpers
# never use them).
function(add_guest_program name)
  cmake_parse_arguments(G "JUMP_TABLES" "LOAD_ADDRESS;LINKER_SCRIPT" "SOURCES" ${ARGN})
  if(NOT G_LOAD_ADDRESS)
    set(G_LOAD_ADDRESS 0x80098000)
  endif()
  set(out ${QM_GUEST_DIR}/${name})
  file(MAKE_DIRECTORY ${out})
  if(G_LINKER_SCRIPT)
    get_filename_component(script ${G_LINKER_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(GUEST_LOAD_ADDRESS ${G_LOAD_ADDRESS})
    set(script ${out}/exe.ld)
    configure_file(${CMAKE_SOURCE_DIR}/guest/common/exe.ld.in ${script} @ONLY)
  endif()
  set(jump_tables)
  if(G_JUMP_TABLES)
    set(jump_tables ${G_SOURCES})
  endif()
  _qm_guest_objects(objects ${out} ${name}
    "${CMAKE_SOURCE_DIR}/guest/common/crt0.S;${CMAKE_SOURCE_DIR}/guest/common/mem.c;${G_SOURCES}" "${jump_tables}" "")

  add_custom_command(
    OUTPUT ${out}.exe ${out}.elf ${out}.bin
    COMMAND ${QM_GUEST_LD} -T ${script} ${objects} -o ${out}.elf
    COMMAND ${QM_GUEST_OBJCOPY} -O binary ${out}.elf ${out}.bin
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/psxexe.py --elf ${out}.elf --bin ${out}.bin --out ${out}.exe
    DEPENDS ${objects} ${script} ${CMAKE_SOURCE_DIR}/tools/psxexe.py
    COMMENT "Guest: linking ${name}.exe"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out}.exe)
endfunction()

# add_guest_image(name SOURCES a.c b.S ... LOAD_ADDRESS 0x80100000 LINKER_SCRIPT x.ld.in)
# A flat image of code and data linked at LOAD_ADDRESS (an overlay a program reads into RAM):
# ${QM_GUEST_DIR}/<name>.bin and .elf and the target guest_<name>. The link script is
# configured with @GUEST_LOAD_ADDRESS@; the memory helpers are linked in.
function(add_guest_image name)
  cmake_parse_arguments(G "" "LOAD_ADDRESS;LINKER_SCRIPT" "SOURCES" ${ARGN})
  set(out ${QM_GUEST_DIR}/${name})
  file(MAKE_DIRECTORY ${out})
  set(GUEST_LOAD_ADDRESS ${G_LOAD_ADDRESS})
  get_filename_component(template ${G_LINKER_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  configure_file(${template} ${out}/image.ld @ONLY)
  _qm_guest_objects(objects ${out} ${name} "${CMAKE_SOURCE_DIR}/guest/common/mem.c;${G_SOURCES}" "" "")
  add_custom_command(
    OUTPUT ${out}.bin ${out}.elf
    COMMAND ${QM_GUEST_LD} -T ${out}/image.ld ${objects} -o ${out}.elf
    COMMAND ${QM_GUEST_OBJCOPY} -O binary ${out}.elf ${out}.bin
    DEPENDS ${objects} ${out}/image.ld
    COMMENT "Guest: linking the image ${name}.bin"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out}.bin)
endfunction()

# add_guest_rom(name SOURCES a.c b.S ... LINKER_SCRIPT x.ld [DEPENDS files...])
# A ROM image: the sources (with the common memory helpers) linked by the given script,
# padded to exactly 512 KiB. Produces ${QM_GUEST_DIR}/<name>.bin and .elf and the target
# guest_<name>. DEPENDS names files the sources take in without the compiler knowing
# (.incbin payloads).
function(add_guest_rom name)
  cmake_parse_arguments(G "" "LINKER_SCRIPT" "SOURCES;DEPENDS" ${ARGN})
  get_filename_component(script ${G_LINKER_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(out ${QM_GUEST_DIR}/${name})
  file(MAKE_DIRECTORY ${out})
  _qm_guest_objects(objects ${out} ${name} "${G_SOURCES};${CMAKE_SOURCE_DIR}/guest/common/mem.c" "" "${G_DEPENDS}")
  add_custom_command(
    OUTPUT ${out}.bin ${out}.elf
    COMMAND ${QM_GUEST_LD} -T ${script} ${objects} -o ${out}.elf
    COMMAND ${QM_GUEST_OBJCOPY} -O binary ${out}.elf ${out}.raw
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_SOURCE_DIR}/tools/recomp
            ${Python3_EXECUTABLE} -m recomp pad-rom ${out}.raw ${out}.bin
    DEPENDS ${objects} ${script}
    COMMENT "Guest: linking the ROM ${name}.bin"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out}.bin)
endfunction()
