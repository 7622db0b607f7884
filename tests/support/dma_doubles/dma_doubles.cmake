# Recording doubles of the services the DMA controller, the root counters and the MDEC call:
# the GPU's GP0 port and linked-list node notice, the CD-ROM's data path, the SPU's transfer
# port, the widescreen linked-list hooks and the overlay capture. psx_irq_raise is recorded
# and then passed to the real interrupt controller. The SIO and CD-ROM advances are inert so
# the device service runs only the devices under test.
set(QM_DMA_DOUBLED
  gpu_write_gp0 gpu_set_gp0_source gpu_read_gpuread gpu_set_gp0_linked_list_node
  cdrom_dma_ready cdrom_dma_read cdrom_dma_sector_word_count cdrom_get_setloc_lba cdrom_debug_snapshot
  cdrom_advance cdrom_cycles_to_irq sio_advance sio_cycles_to_irq
  spu_dma_write spu_dma_read
  gpu_ws_prepass_linked_list gpu_ws_begin_linked_list gpu_ws_end_linked_list
  gpu_ws_validate_linked_list_header gpu_ws_validate_linked_list_node gpu_ws_restore_linked_list_rank
  overlay_capture_before_dma overlay_capture_on_dma
  psx_irq_raise)

function(qm_use_dma_doubles target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/dma_doubles/dma_doubles.cpp)
  foreach(sym ${QM_DMA_DOUBLED})
    target_link_options(${target} PRIVATE "LINKER:--wrap=${sym}")
  endforeach()
endfunction()
