# Run by cpack on the staged package before it is archived: every directory
# in the package is 0755. The install makes the directories it needs with
# mkdir, which the umask of the user who packages trims (0700 under umask
# 077), and the archive keeps what it finds. The files have their modes
# from the install rules already.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
