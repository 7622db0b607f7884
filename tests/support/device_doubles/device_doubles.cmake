# The device entry points that the recording doubles stand in for. A test executable that
# links tests/support/device_doubles/device_doubles.cpp wraps each of these, so calls from
# the core reach the doubles while the device libraries stay linked for everything else.
set(QM_DEVICE_DOUBLED
  sio_advance sio_read sio_write sio_tick sio_cycles_to_irq sio_get_seq
  sio_card_protocol_active sio_card_handoff_on_imask
  cdrom_advance cdrom_read cdrom_write cdrom_cycles_to_irq
  dma_advance dma_read dma_write dma_write_masked dma_cycles_to_internal_event
  dma_cycles_to_deliverable_irq dma_cycles_to_irq
  timers_advance timers_read timers_write timers_cycles_to_irq
  mdec_read mdec_write spu_read spu_write spu_ctrl_read
  gpu_read_gpustat gpu_read_gpuread gpu_write_gp0 gpu_write_gp1 gpu_set_gp0_source gpu_vblank_tick
  interrupts_advance_cycles psx_spu_sample_event_service
  psx_get_in_exception render_pass_mmio_read_allowed psx_selfcheck_enabled device_trace_note)

function(qm_use_device_doubles target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/device_doubles/device_doubles.cpp)
  foreach(sym ${QM_DEVICE_DOUBLED})
    target_link_options(${target} PRIVATE "LINKER:--wrap=${sym}")
  endforeach()
endfunction()
