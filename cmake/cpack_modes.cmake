# Run by cpack once the files are installed in its staging directory and
# before it packs them (CPACK_PRE_BUILD_SCRIPTS), so that the modes in a
# package are fixed, never what the builder's umask left: install() gives
# every file its mode, and the directories it makes on the way get theirs
# here.
set(directory_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
file(GLOB_RECURSE directories LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(directory IN LISTS directories)
  if(IS_DIRECTORY "${directory}" AND NOT IS_SYMLINK "${directory}")
    file(CHMOD "${directory}" PERMISSIONS ${directory_mode})
  endif()
endforeach()
file(CHMOD "${CPACK_TEMPORARY_DIRECTORY}" PERMISSIONS ${directory_mode})

