# GPU test doubles: a recording renderer backend, fake HD-texture answers and backend
# getters that can offer the recording table. Objects, so that they take the place of the
# product's placeholders at link time.
if(NOT TARGET qm_gpu_doubles)
  add_library(qm_gpu_doubles OBJECT ${CMAKE_CURRENT_LIST_DIR}/recording_backend.cpp)
  target_include_directories(qm_gpu_doubles PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

# Doubles of the precision services the GP0 path consults (the GTE's precise records and
# geometry-correction switch, the PGXP shadows and projection records, mod texture banks, OpenGL
# bank selection and projected triangles, the frame-generation sources).
# The product's calls are wrapped, so the neighbours' libraries stay linked for everything else.
set(QM_GPU_PRECISION_DOUBLED
  gte_geometry_correction_enabled gte_precision_load_word pgxp_get_precise_vertex
  pgxp_probe_precise_vertex pgxp_note_rect_bypass mod_texture_packet_bank
  gl_renderer_select_texture_bank pgxp_projection_tracking pgxp_load_projection
  gl_renderer_projective_supported gl_renderer_draw_projected_triangle gte_fg_source_set
  gte_fg_source_enabled gte_fg_source_lookup)

function(qm_use_gpu_precision_doubles target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/gpu/precision_doubles.cpp)
  foreach(sym ${QM_GPU_PRECISION_DOUBLED})
    target_link_options(${target} PRIVATE "LINKER:--wrap=${sym}")
  endforeach()
endfunction()
