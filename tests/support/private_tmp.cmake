# The launcher that runs a program with a /tmp of its own (see private_tmp.c):
# every program that loads pam_wrapper starts through it. Included by the
# test suite, the demo and the benchmarks.
if(NOT TARGET orvo-private-tmp)
  add_executable(orvo-private-tmp ${CMAKE_CURRENT_LIST_DIR}/private_tmp.c)
  set_target_properties(orvo-private-tmp PROPERTIES C_STANDARD 11)
  # Never under the sanitizers: it must start whatever its environment
  # preloads, and it only sets up mounts and execs.
  target_compile_options(orvo-private-tmp PRIVATE -fno-sanitize=all)
  target_link_options(orvo-private-tmp PRIVATE -fno-sanitize=all)
endif()
