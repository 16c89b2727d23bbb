# The Windows build: DLL export tables from .def files, import libraries made
# with dlltool, and the dependencies a cross-build takes from the build
# machine's sources instead of the target system (Debian's places by default).

# Programs and DLLs side by side, so a program finds the DLLs it imports
# (Windows looks in the program's own directory first).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Under Wine the first run of a program takes seconds.
set(TALVO_DISCOVERY_TIMEOUT 60)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(TALVO_WINDOWS_X86 ON)
endif()

# The .def for this architecture, named after the first of the .def files
# given (the others continue its EXPORTS list). The .def files in the
# sources carry the x86 decoration (name@bytes); on x64 it is dropped.
function(talvo_architecture_def out_var def)
    get_filename_component(name ${def} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
    set(text)
    foreach(part IN ITEMS ${def} ${ARGN})
        file(READ ${part} part_text)
        string(APPEND text "${part_text}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part})
    endforeach()
    if(NOT TALVO_WINDOWS_X86)
        string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    endif()
    file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
    set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# MSVC's import library format comes from llvm-dlltool: its short import
# entries suit MSVC's linker on x86 with /SAFESEH, which dlltool's do not.
find_program(TALVO_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(TALVO_WINDOWS_X86)
    set(TALVO_LLVM_MACHINE i386)
else()
    set(TALVO_LLVM_MACHINE i386:x86-64)
endif()

# The export table of a DLL is exactly the plain names of the .def files
# (def, then any more). The linker's own import library loses the x86
# decoration with --kill-at, so callers' __stdcall references would not
# bind: it is replaced by one made from the .def, and an MSVC one,
# <name>.lib, is made beside it.
function(talvo_windows_exports target def)
    set_target_properties(${target} PROPERTIES PREFIX "")
    talvo_architecture_def(arch_def ${def} ${ARGN})
    target_sources(${target} PRIVATE ${arch_def})
    set(kill_at)
    if(TALVO_WINDOWS_X86)
        target_link_options(${target} PRIVATE -Wl,--kill-at)
        set(kill_at --kill-at)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_DLLTOOL} ${kill_at} --input-def ${arch_def}
                --dllname $<TARGET_FILE_NAME:${target}> --output-lib $<TARGET_LINKER_FILE:${target}>
        COMMAND ${TALVO_LLVM_DLLTOOL} -m ${TALVO_LLVM_MACHINE} $<$<BOOL:${TALVO_WINDOWS_X86}>:-k>
                -d ${arch_def} -D $<TARGET_FILE_NAME:${target}>
                -l $<TARGET_LINKER_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.lib
        VERBATIM)
endfunction()

# Installs the MSVC import library and the .def that talvo_windows_exports
# made for target.
function(talvo_windows_install_import_files target def)
    get_filename_component(def_name ${def} NAME)
    install(FILES $<TARGET_LINKER_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.lib
                  ${CMAKE_CURRENT_BINARY_DIR}/${def_name}
            DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# An import library, as target name, for calls into the DLL that def
# describes: the calls bind by plain name, whoever built the DLL.
function(talvo_windows_import_library name def)
    talvo_architecture_def(arch_def ${def})
    set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.a)
    set(kill_at)
    if(TALVO_WINDOWS_X86)
        set(kill_at --kill-at)
    endif()
    add_custom_command(OUTPUT ${lib}
        COMMAND ${CMAKE_DLLTOOL} ${kill_at} --input-def ${arch_def} --output-lib ${lib}
        DEPENDS ${arch_def}
        VERBATIM)
    add_custom_target(${name}_lib DEPENDS ${lib})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${lib})
    add_dependencies(${name} ${name}_lib)
endfunction()

# A package that the build provides itself: find_package() finds this stub,
# and the targets it names must exist already. With VERSION, a version file
# too, for find_package() calls that ask for one.
function(talvo_provided_package package)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION" "")
    set(dir ${CMAKE_BINARY_DIR}/provided/${package})
    file(WRITE ${dir}/${package}Config.cmake "# Targets defined by the build itself.\n")
    if(arg_VERSION)
        write_basic_package_version_file(${dir}/${package}ConfigVersion.cmake
            VERSION ${arg_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
    endif()
    set(${package}_DIR ${dir} CACHE PATH "" FORCE)
endfunction()

set(TALVO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for Windows with the tests (Debian: package googletest)")
set(TALVO_CLI11_INCLUDE_DIR /usr/include CACHE PATH
    "The directory that holds CLI11's headers, CLI/, for the tools (Debian: package libcli11-dev)")
set(TALVO_NLOHMANN_JSON_INCLUDE_DIR /usr/include CACHE PATH
    "The directory that holds nlohmann-json's headers, nlohmann/, for the simulator's card images and the tool's --json (Debian: package nlohmann-json3-dev)")

if(TALVO_BUILD_TESTS)
    # GoogleTest from its sources, built for the target.
    if(NOT EXISTS ${TALVO_GTEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "TALVO_GTEST_SOURCE_DIR: no GoogleTest sources in ${TALVO_GTEST_SOURCE_DIR}")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    # It defines GTest::gtest and GTest::gtest_main itself.
    add_subdirectory(${TALVO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    talvo_provided_package(GTest)
endif()

if(TALVO_BUILD_TOOLS)
    # CLI11 is headers only. Only its own directory goes on the include path:
    # the host's /usr/include must stay out of a cross-build.
    if(NOT EXISTS ${TALVO_CLI11_INCLUDE_DIR}/CLI/CLI.hpp)
        message(FATAL_ERROR "TALVO_CLI11_INCLUDE_DIR: no CLI/CLI.hpp in ${TALVO_CLI11_INCLUDE_DIR}")
    endif()
    set(cli11_include ${CMAKE_BINARY_DIR}/provided/cli11-include)
    file(MAKE_DIRECTORY ${cli11_include})
    file(CREATE_LINK ${TALVO_CLI11_INCLUDE_DIR}/CLI ${cli11_include}/CLI SYMBOLIC)
    add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
    target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${cli11_include})
    talvo_provided_package(CLI11)
endif()

# nlohmann-json for the simulator and the tool (talvolink/cardsim and tools
# call this before their find_package): headers only, its own directory on
# the include path as CLI11's above, its version read from them.
function(talvo_provide_nlohmann_json)
    set(dir ${TALVO_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann)
    if(NOT EXISTS ${dir}/json.hpp)
        message(FATAL_ERROR "TALVO_NLOHMANN_JSON_INCLUDE_DIR: no nlohmann/json.hpp in ${TALVO_NLOHMANN_JSON_INCLUDE_DIR}")
    endif()
    set(header ${dir}/json.hpp)
    if(EXISTS ${dir}/detail/abi_macros.hpp)
        set(header ${dir}/detail/abi_macros.hpp)  # 3.11 on
    endif()
    set(version)
    foreach(part MAJOR MINOR PATCH)
        file(STRINGS ${header} line REGEX "#define NLOHMANN_JSON_VERSION_${part} +[0-9]+")
        string(REGEX MATCH "_${part} +([0-9]+)" match "${line}")
        list(APPEND version ${CMAKE_MATCH_1})
    endforeach()
    list(JOIN version "." version)
    set(include ${CMAKE_BINARY_DIR}/provided/nlohmann-json-include)
    file(MAKE_DIRECTORY ${include})
    file(CREATE_LINK ${dir} ${include}/nlohmann SYMBOLIC)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
    target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${include})
    talvo_provided_package(nlohmann_json VERSION ${version})
endfunction()
