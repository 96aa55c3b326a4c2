# Shared compile settings and helpers for the project's own targets.

# Seeded runs must repeat bit for bit: no contraction into fused multiply-adds, no fast-math.
set(ORVELIN_COMMON_OPTIONS -ffp-contract=off -fno-fast-math)
# libtorch loads OpenCV, whose display library starts Qt 5 beside our Qt 6. An unoptimised build keeps
# Qt 6's inline functions out of line and exports them from our executables, where Qt 5's same-named
# calls bind to them and crash; hidden inline functions are never exported.
list(APPEND ORVELIN_COMMON_OPTIONS $<$<CONFIG:Debug>:-fvisibility-inlines-hidden>)
set(ORVELIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow)
if(ORVELIN_WERROR)
  list(APPEND ORVELIN_WARNINGS -Werror)
endif()
# GCC 12 at -O3 (the Release build) reports overlapping copies, copies beyond the largest object and
# pointer overflows inside std::string's own copying ("accessing 9223372036854775810 or more bytes
# ... may overlap", "__builtin_memcpy ... exceeds maximum object size", "pointer overflow between
# offset ..."): known false reports on library code, so those three warnings are switched off there
# while every other stays an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  list(APPEND ORVELIN_WARNINGS $<$<CONFIG:Release>:-Wno-restrict> $<$<CONFIG:Release>:-Wno-stringop-overflow>
       $<$<CONFIG:Release>:-Wno-array-bounds>)
endif()

# With the sanitizers at -O2, GCC 12 wrongly reports "may be used uninitialized" in libtorch's inline
# copy of an empty c10::optional<at::Generator>, the default argument of Tensor::uniform_ and normal_,
# wherever our code calls them without a generator. The precompiled torch header drops diagnostic
# pragmas, so such calls go through torch::nn::init's out-of-line uniform_ and normal_, which draw the
# same numbers.
if(ORVELIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Tests make the array library fail with an allocation larger than any machine has: the allocator
  # must return nothing for it, as the system's does, instead of stopping the process.
  set(ORVELIN_SANITIZER_TEST_ENVIRONMENT ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:allocator_may_return_null=1")
endif()

function(orvelin_compile_settings target)
  target_compile_options(${target} PRIVATE ${ORVELIN_COMMON_OPTIONS} ${ORVELIN_WARNINGS})
endfunction()

# orvelin_library(NAME [PUBLIC deps...] [PRIVATE deps...] [PRECOMPILE headers...] [UNITY])
# One library per folder of Sources/: every .cpp in the folder is compiled, headers sit beside them
# and are included as <Library/Header.hpp>. A folder without sources yet is an interface library.
# UNITY compiles the sources in batches of eight: each libtorch translation unit spends most of its
# time on the code libtorch's headers instantiate, which a batch instantiates once.
function(orvelin_library name)
  cmake_parse_arguments(ARG "UNITY" "" "PUBLIC;PRIVATE;PRECOMPILE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/Sources")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    orvelin_compile_settings(${name})
    if(ARG_PRECOMPILE)
      target_precompile_headers(${name} PRIVATE ${ARG_PRECOMPILE})
    endif()
    if(ARG_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/Sources")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()

# orvelin_tests(NAME LIBRARY lib [E2E pattern] [LIBS extra...] [ENVIRONMENT VAR=value...])
# One GoogleTest executable per library. Tests whose full name matches the E2E pattern
# (gtest filter syntax, e.g. "*EndToEnd*") get the label e2e, the rest the label unit. ENVIRONMENT
# is set for every test CTest runs.
function(orvelin_tests name)
  cmake_parse_arguments(ARG "" "LIBRARY;E2E" "LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  add_dependencies(tests ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARY} ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE
    ORVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  orvelin_compile_settings(${name})
  # The discovered tests' properties are passed on as a flat list, so each property gets one value.
  set(environment ${ORVELIN_SANITIZER_TEST_ENVIRONMENT})
  if(ARG_ENVIRONMENT)
    list(APPEND environment ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_E2E)
    gtest_discover_tests(${name} TEST_FILTER "-${ARG_E2E}" DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit ${environment})
    gtest_discover_tests(${name} TEST_FILTER "${ARG_E2E}" DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS e2e ${environment})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit ${environment})
  endif()
endfunction()
