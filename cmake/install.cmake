# Installs the hardware layer and the driver so that other programs can build
# on them with find_package(pigsm) or pkg-config (pigsm-hw, pigsm-tavik).
# A sim build installs the simulated board's library as a dependency of the
# hardware layer, so a program develops on a PC exactly as on the Pi.

# The targets pigsm_hw, ... install as libpigsm_hw.a, ... and export as
# pigsm::hw, ..., the names of their aliases in the build tree.
set(PIGSM_LIBRARIES pigsm_hw)
if(TARGET pigsm_hwsim)
  list(APPEND PIGSM_LIBRARIES pigsm_hwsim pigsm_hwsim_modem)
endif()
if(TARGET pigsm_tavik)
  list(APPEND PIGSM_LIBRARIES pigsm_tavik)
endif()

foreach(lib ${PIGSM_LIBRARIES})
  string(REGEX REPLACE "^pigsm_" "" exported ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${exported})
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/pigsm>)
endforeach()

install(TARGETS ${PIGSM_LIBRARIES} EXPORT pigsmTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/hw DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pigsm FILES_MATCHING PATTERN "*.h")
if(TARGET pigsm_tavik)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/modem DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pigsm FILES_MATCHING PATTERN "*.h")
endif()
if(TARGET pigsm_hwsim)
  # hw/platform.h includes sim/board/seam.h in sim builds; sim/sim.h and
  # sim/devices/ are the simulated board's interface for a program's own tests.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pigsm FILES_MATCHING PATTERN "*.h")
endif()

foreach(program gsm-console modem-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The manual pages, each where the build has its program (the examples'
# too, though their programs stay in the build tree).
foreach(program gsm-console modem-sim send-sms read-sms call)
  if(TARGET ${program} AND EXISTS ${PROJECT_SOURCE_DIR}/man/${program}.1)
    install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

set(PIGSM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pigsm)
install(EXPORT pigsmTargets NAMESPACE pigsm:: DESTINATION ${PIGSM_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pigsmConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pigsmConfig.cmake INSTALL_DESTINATION ${PIGSM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pigsmConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pigsmConfig.cmake ${PROJECT_BINARY_DIR}/pigsmConfigVersion.cmake
  DESTINATION ${PIGSM_CMAKE_DIR})

# pkg-config: one file a library. The libraries are static, so each names
# everything it needs at link time.
if(HW_BOARD STREQUAL "sim")
  set(PIGSM_BOARD_CFLAGS "-DHW_BOARD_SIM=1")
  set(PIGSM_BOARD_LIBS "-lpigsm_hwsim -lpigsm_hwsim_modem -lutil")
else()
  set(PIGSM_BOARD_CFLAGS "-DHW_BOARD_PI=1")
  set(PIGSM_BOARD_LIBS "")
endif()
set(PIGSM_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The prefix is found from where the .pc file lies, so an installed tree can be
# moved (a DESTDIR staging folder copied to a Pi, an --prefix given at install).
file(RELATIVE_PATH PIGSM_PC_TO_PREFIX /${PIGSM_PC_DIR} /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pigsm-hw.pc.in ${PROJECT_BINARY_DIR}/pigsm-hw.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pigsm-hw.pc DESTINATION ${PIGSM_PC_DIR})
if(TARGET pigsm_tavik)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pigsm-tavik.pc.in ${PROJECT_BINARY_DIR}/pigsm-tavik.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pigsm-tavik.pc DESTINATION ${PIGSM_PC_DIR})
endif()
