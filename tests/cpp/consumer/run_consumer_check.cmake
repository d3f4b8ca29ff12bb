# Installs the library into a scratch prefix, then configures, builds and runs
# a separate project that uses find_package(trelmo).
file(REMOVE_RECURSE "${WORK_DIR}")
set(lib_build "${WORK_DIR}/lib-build")
set(prefix "${WORK_DIR}/prefix")
set(app_build "${WORK_DIR}/app-build")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${lib_build}" -DCMAKE_CXX_COMPILER=${CXX}
    -DTRELMO_BUILD_TESTS=OFF -DTRELMO_BUILD_BENCHMARKS=OFF -DTRELMO_BUILD_EXAMPLES=OFF
    -DCMAKE_INSTALL_PREFIX=${prefix})
run(${CMAKE_COMMAND} --build "${lib_build}")
run(${CMAKE_COMMAND} --install "${lib_build}")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/cpp/consumer" -B "${app_build}"
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build "${app_build}")
run("${app_build}/consumer")
