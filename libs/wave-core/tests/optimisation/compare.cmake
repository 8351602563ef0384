# Runs the probe built at -O0 and the one built at the release optimisation
# and fails unless both write the same, non-empty text.
execute_process(COMMAND "${O0}" OUTPUT_VARIABLE at_o0 RESULT_VARIABLE rc_o0)
execute_process(COMMAND "${O2}" OUTPUT_VARIABLE at_o2 RESULT_VARIABLE rc_o2)
if(NOT rc_o0 EQUAL 0 OR NOT rc_o2 EQUAL 0 OR at_o0 STREQUAL "")
  message(FATAL_ERROR "a probe failed: -O0 ${rc_o0}, release ${rc_o2}")
endif()
if(NOT at_o0 STREQUAL at_o2)
  message(FATAL_ERROR "the engine's results differ between -O0 and the release build:\n-- -O0:\n${at_o0}\n-- release:\n${at_o2}")
endif()
