# Run by CPack on the staged files, before it packs them: strips the programs as
# dh_strip does, of their symbols and of the .comment and .note sections, which
# only name the tools that built them. Debug symbols are not shipped.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(stripped 0)
foreach(path IN LISTS staged)
    if(IS_SYMLINK "${path}")
        continue()
    endif()
    file(READ "${path}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")  # an ELF file
        execute_process(
            COMMAND "${CPACK_KORVANE_STRIP}" --remove-section=.comment --remove-section=.note "${path}"
            COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR stripped "${stripped} + 1")
    endif()
endforeach()
if(stripped EQUAL 0)
    message(FATAL_ERROR "no program found to strip in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
