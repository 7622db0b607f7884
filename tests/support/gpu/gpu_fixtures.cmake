# GPU test doubles: a recording renderer backend, fake HD-texture answers and backend
# getters that can offer the recording table. Objects, so that they take the place of the
# product's placeholders at link time.
if(NOT TARGET qm_gpu_doubles)
  add_library(qm_gpu_doubles OBJECT ${CMAKE_CURRENT_LIST_DIR}/recording_backend.cpp)
  target_include_directories(qm_gpu_doubles PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
