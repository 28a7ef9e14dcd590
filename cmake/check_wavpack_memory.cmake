# Fails unless the libwavpack archive ARCHIVE (read with NM) leaves every
# memory call to the plug-in: a call to the C library's allocator left in it
# would free or grow a block of the other allocator.
execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${ARCHIVE}")
endif()
string(REGEX MATCHALL
       "U (__imp_)?_*(malloc|calloc|realloc|free|strdup|aligned_alloc|posix_memalign|memalign|valloc)\n"
       left "${undefined}\n")
if(left)
  message(FATAL_ERROR "${ARCHIVE} still calls the C library's allocator: ${left}")
endif()
