# snipfold_npm_ci(<stamp-variable> <folder> <what>)
# Installs the npm packages of <folder> at build time, exactly as its lock file gives them, and
# sets <stamp-variable> to a file that rules needing them can depend on. <what> names the packages
# in the build's progress line.
set(SNIPFOLD_NPM_INSTALL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/npm_install.cmake)

function(snipfold_npm_ci stamp_variable folder what)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/npm_install.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -DNPM=${NPM_EXECUTABLE} -DPACKAGE_DIR=${folder} -DSTAMP=${stamp}
            -P "${SNIPFOLD_NPM_INSTALL_SCRIPT}"
    DEPENDS "${folder}/package.json" "${folder}/package-lock.json" "${SNIPFOLD_NPM_INSTALL_SCRIPT}"
    COMMENT "Installing ${what} npm packages"
    VERBATIM)
  set(${stamp_variable} "${stamp}" PARENT_SCOPE)
endfunction()
