# Runs every program in PROGRAMS with --help: each must print "usage: <its name>" on standard output
# and exit with 0 at once, without starting its work (a tool that starts would print more, or run
# into the time limit).
foreach(program ${PROGRAMS})
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND "${program}" --help
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
  if(NOT result STREQUAL "0")
    message(SEND_ERROR "${name} --help exited with ${result}: ${errors}")
  elseif(NOT output MATCHES "^usage: ${name}[ \n]")
    message(SEND_ERROR "${name} --help printed something other than its usage: ${output}")
  endif()
endforeach()
