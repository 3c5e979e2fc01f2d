# Included by the man page scripts after they wrote page_file.
# With page_gzip set to a gzip program the page is compressed as Debian wants
# it (gzip -9n: no name, no time stamp) and page_file gains ".gz".
if(page_gzip)
  file(REMOVE "${page_file}.gz")
  execute_process(COMMAND "${page_gzip}" -9n "${page_file}" RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "${page_gzip} -9n ${page_file} failed")
  endif()
  string(APPEND page_file ".gz")
endif()
