# Makes the development build's updater key pair: SECRET (without a password, so that builds
# and tests sign unattended) and PUBLIC, in a folder only its owner may enter.
#   cmake -DMINISIGN=... -DSECRET=... -DPUBLIC=... -P make_updater_key.cmake
get_filename_component(folder "${SECRET}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
  COMMAND "${MINISIGN}" -G -W -f -p "${PUBLIC}" -s "${SECRET}"
  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "minisign could not make the development updater key: ${errors}")
endif()
file(CHMOD "${SECRET}" PERMISSIONS OWNER_READ OWNER_WRITE)
