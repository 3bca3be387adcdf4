# Builds and runs the consumer in a fresh WORK_DIR by one ROUTE:
#   package       installs the build at BUILD_DIR, find_package
#   package-shared  builds SOURCE_DIR with BUILD_SHARED_LIBS, installs it,
#                 find_package; the library must export the API alone, under
#                 its versioned SONAME, and the consumer must load it
#   subdirectory  add_subdirectory(SOURCE_DIR); installing the consumer
#                 must install nothing of zelto
#   fetchcontent  FetchContent from SOURCE_DIR, likewise
#   pkg-config    installs the build at BUILD_DIR, compiles with the
#                 compiler line that `pkg-config --cflags --libs zelto` gives
#   plain         configures SOURCE_DIR with no zelto option, as on a machine
#                 with only a compiler and CMake (GoogleTest and Google
#                 Benchmark hidden): it must say the tests and the benchmark
#                 are off, build no Python module, and install the library
# Each route builds the CBF library's C and C++ consumers too.
# CC, CXX, GENERATOR and VECTOR_KERNELS make every build like the one testing.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/build)
set(consumer ${consumer_build}/consumer)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

# output(VAR COMMAND...): runs the command and keeps what it printed.
function(output var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(build_consumer)
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${consumer_build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DZELTO_ROUTE=${ROUTE} -DZELTO_SOURCE_DIR=${SOURCE_DIR}
      -DZELTO_VECTOR_KERNELS=${VECTOR_KERNELS} -DCMAKE_PREFIX_PATH=${prefix} ${ARGN})
  run(${CMAKE_COMMAND} --build ${consumer_build})
endfunction()

if(ROUTE STREQUAL "package")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  build_consumer()

elseif(ROUTE STREQUAL "package-shared")
  set(zelto_build ${WORK_DIR}/zelto)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${zelto_build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
      -DZELTO_VECTOR_KERNELS=${VECTOR_KERNELS} -DZELTO_TESTS=OFF -DZELTO_BENCHMARKS=OFF
      -DZELTO_PYTHON=OFF)
  run(${CMAKE_COMMAND} --build ${zelto_build})
  run(${CMAKE_COMMAND} --install ${zelto_build} --prefix ${prefix})
  build_consumer()

  file(GLOB library ${prefix}/lib*/libzelto.so.*.*.*)
  file(STRINGS ${SOURCE_DIR}/VERSION version LIMIT_COUNT 1)
  string(REGEX MATCH "^[0-9]+" major "${version}")
  output(dynamic ${READELF} -d ${library})
  if(NOT dynamic MATCHES "SONAME\\) *Library soname: \\[libzelto\\.so\\.${major}\\]")
    message(FATAL_ERROR "${library} has no SONAME libzelto.so.${major}:\n${dynamic}")
  endif()
  output(needed ${READELF} -d ${consumer})
  if(NOT needed MATCHES "NEEDED\\) *Shared library: \\[libzelto\\.so\\.${major}\\]")
    message(FATAL_ERROR "the consumer does not load libzelto.so.${major}:\n${needed}")
  endif()
  output(exported ${NM} -D --defined-only --demangle ${library})
  string(REGEX REPLACE "[^\n]* [A-Za-z] zelto::[^\n]*" "" others "${exported}")
  string(STRIP "${others}" others)
  if(NOT exported MATCHES "zelto::decompress_numbers" OR others)
    message(FATAL_ERROR "libzelto exports more or less than its API:\n${exported}")
  endif()
  # The CBF library: its own SONAME, loaded by its consumer, the C API alone.
  file(GLOB cbf_library ${prefix}/lib*/libzelto-cbf.so.*.*.*)
  output(dynamic ${READELF} -d ${cbf_library})
  if(NOT dynamic MATCHES "SONAME\\) *Library soname: \\[libzelto-cbf\\.so\\.${major}\\]")
    message(FATAL_ERROR "${cbf_library} has no SONAME libzelto-cbf.so.${major}:\n${dynamic}")
  endif()
  output(needed ${READELF} -d ${consumer_build}/cbf_c_consumer)
  if(NOT needed MATCHES "NEEDED\\) *Shared library: \\[libzelto-cbf\\.so\\.${major}\\]")
    message(FATAL_ERROR "the C consumer does not load libzelto-cbf.so.${major}:\n${needed}")
  endif()
  output(exported ${NM} -D --defined-only ${cbf_library})
  string(REGEX REPLACE "[^\n]* [A-Za-z] zelto_cbf_[a-z_]+" "" others "${exported}")
  string(STRIP "${others}" others)
  if(NOT exported MATCHES "zelto_cbf_read_file" OR others)
    message(FATAL_ERROR "libzelto-cbf exports more or less than its C API:\n${exported}")
  endif()

elseif(ROUTE STREQUAL "plain")
  set(zelto_build ${WORK_DIR}/zelto)
  output(configured ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${zelto_build} -G ${GENERATOR}
         -DCMAKE_CXX_COMPILER=${CXX} -DZELTO_VECTOR_KERNELS=${VECTOR_KERNELS}
         -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
  foreach(expected "GTest not found: the C\\+\\+ tests are not built"
                   "benchmark not found: the C\\+\\+ benchmark is not built")
    if(NOT configured MATCHES "${expected}")
      message(FATAL_ERROR "configuring did not say \"${expected}\":\n${configured}")
    endif()
  endforeach()
  run(${CMAKE_COMMAND} --build ${zelto_build})
  if(EXISTS ${zelto_build}/python)
    message(FATAL_ERROR "a Python module was built without ZELTO_PYTHON")
  endif()
  run(${CMAKE_COMMAND} --install ${zelto_build} --prefix ${prefix})
  build_consumer()

elseif(ROUTE MATCHES "^(subdirectory|fetchcontent)$")
  build_consumer()
  run(${CMAKE_COMMAND} --install ${consumer_build} --prefix ${prefix})
  file(GLOB_RECURSE installed ${prefix}/*)
  if(installed)
    message(FATAL_ERROR "installing a project that includes zelto installed: ${installed}")
  endif()

elseif(ROUTE STREQUAL "pkg-config")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  file(GLOB pc_dirs ${prefix}/lib*/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
  output(flags ${PKG_CONFIG} --cflags --libs zelto)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # A shared build's library is found at run time where the .pc says it is.
  output(libdir ${PKG_CONFIG} --variable=libdir zelto)
  file(MAKE_DIRECTORY ${consumer_build})
  run(${CXX} -std=c++17 ${CMAKE_CURRENT_LIST_DIR}/consumer.cpp ${flags} -Wl,-rpath,${libdir}
      -o ${consumer})
  # The CBF library, static here: --static names what it links.
  output(cbf_flags ${PKG_CONFIG} --static --cflags --libs zelto-cbf)
  separate_arguments(cbf_flags UNIX_COMMAND "${cbf_flags}")
  run(${CC} -std=c99 -Wall -Wextra -pedantic -Werror ${CMAKE_CURRENT_LIST_DIR}/cbf_consumer.c
      ${cbf_flags} -Wl,-rpath,${libdir} -o ${consumer_build}/cbf_c_consumer)
  run(${CXX} -std=c++17 ${CMAKE_CURRENT_LIST_DIR}/cbf_consumer.cpp ${cbf_flags}
      -Wl,-rpath,${libdir} -o ${consumer_build}/cbf_cxx_consumer)

else()
  message(FATAL_ERROR "unknown ROUTE: ${ROUTE}")
endif()

run(${consumer})
run(${consumer_build}/cbf_c_consumer ${WORK_DIR}/consumer-frame.cbf)
run(${consumer_build}/cbf_cxx_consumer)
