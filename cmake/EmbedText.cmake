# shell_embed_text(<target> <file> <namespace> <function>)
# Compiles the text of <file> into <target> as `std::string_view <namespace>::<function>()`.
# The file is read at build time, so editing it rebuilds the target.
set(SHELL_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text_generate.cmake)

function(shell_embed_text target file namespace function)
  get_filename_component(source ${file} ABSOLUTE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${target}_${function}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output} -DNAMESPACE=${namespace}
            -DFUNCTION=${function} -P ${SHELL_EMBED_TEXT_SCRIPT}
    DEPENDS ${source} ${SHELL_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
