# The scripts of tools/ as a new machine runs them: the set-up of tools/demo
# and tools/install behind a PATH of a fresh machine's commands.
add_test(NAME tools.fresh_machine
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/fresh_machine_test.py ${CMAKE_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/lib/VYspark28.so "${KA_ASAN_RUNTIME}")
set_tests_properties(tools.fresh_machine PROPERTIES TIMEOUT 1200)
# tools/install itself, in seconds, behind a stand-in cmake: a relative
# prefix is the user's folder's, the build shows its progress, the end says
# where everything went.
add_test(NAME tools.install_script
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/install_script_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(tools.install_script PROPERTIES TIMEOUT 300)
# Every script of tools/ answers --help and an unknown option with its usage
# and does nothing else.
add_test(NAME tools.help
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/help_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(tools.help PROPERTIES TIMEOUT 600)
