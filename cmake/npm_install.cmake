# Installs the npm packages of PACKAGE_DIR exactly as its lock file gives them, unless the
# installed tree already came from this very lock file. Several build folders share one
# node_modules.
#   cmake -DNPM=… -DPACKAGE_DIR=… -DSTAMP=… -P npm_install.cmake (see NpmPackages.cmake)
set(lock "${PACKAGE_DIR}/package-lock.json")
set(installed_lock "${PACKAGE_DIR}/node_modules/.installed-package-lock.json")

set(up_to_date FALSE)
if(EXISTS "${installed_lock}")
  file(SHA256 "${lock}" lock_hash)
  file(SHA256 "${installed_lock}" installed_hash)
  if(lock_hash STREQUAL installed_hash)
    set(up_to_date TRUE)
  endif()
endif()

if(NOT up_to_date)
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${PACKAGE_DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${PACKAGE_DIR}")
  endif()
  configure_file("${lock}" "${installed_lock}" COPYONLY)
endif()

file(TOUCH "${STAMP}")
