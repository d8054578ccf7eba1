# Run by CPack on its staging tree, before the Debian package is made: the
# manual page is compressed (gzip -9n: no name or time stamp, so the package
# is reproducible) and the copyright file goes to usr/share/doc/vext.
set(usr ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

set(man_page ${usr}/${CPACK_VEXT_MAN_DIR}/vext.1)
if(NOT EXISTS ${man_page})
  message(FATAL_ERROR "no manual page at ${man_page}")
endif()
execute_process(COMMAND gzip -9nf ${man_page} RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip -9n ${man_page} failed")
endif()

set(doc_dir ${usr}/share/doc/vext)
file(MAKE_DIRECTORY ${doc_dir})
file(COPY_FILE ${CPACK_VEXT_COPYRIGHT_FILE} ${doc_dir}/copyright)
file(CHMOD ${man_page}.gz ${doc_dir}/copyright
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD ${doc_dir} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
