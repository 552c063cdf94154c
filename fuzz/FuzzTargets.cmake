# What every fuzz target (fuzz/<name>.cpp) is built with, by libFuzzer (fuzz/CMakeLists.txt) and by the seed
# replay of the normal test run (tests/fuzz/CMakeLists.txt). Targets may include headers beside them and from
# tests/. A target that needs a library besides vantrel_core names it here:
#   set(VANTREL_FUZZ_LIBS_<name> library...)
file(GLOB VANTREL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)

function(vantrel_link_fuzz_target target name)
    target_link_libraries(${target} PRIVATE vantrel_core Threads::Threads ${VANTREL_FUZZ_LIBS_${name}})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
endfunction()
