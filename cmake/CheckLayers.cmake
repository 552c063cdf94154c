cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<folder holding core/, cli/, gui/> -DRULES=<layer rules> -P CheckLayers.cmake
#
# Fails (listing every offending line) when
#   - a file of core/<layer> includes core/<other> that <layer> does not link,
#   - a file of core/ includes a header of cli/ or gui/, or a Qt header,
#   - a file of cli/ includes a header of gui/.
# RULES sets VANTREL_LAYERS and, per layer, VANTREL_ALLOWED_<layer>: the layers it may include.
include(${RULES})

set(faults "")
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/core/* ${ROOT}/cli/*)
foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.(h|cpp|in)$")
        continue()
    endif()
    string(REGEX MATCH "^([a-z]+)/([a-z]+)?" top "${file}")
    set(area ${CMAKE_MATCH_1})
    set(layer ${CMAKE_MATCH_2})
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
        string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
        set(header ${CMAKE_MATCH_1})
        if(area STREQUAL "core")
            if(header MATCHES "^(gui|cli)/" OR header MATCHES "^Q[A-Za-z]+(/|$)")
                string(APPEND faults "  ${file}: the core includes ${header}\n")
            elseif(header MATCHES "^core/([a-z]+)/")
                set(target ${CMAKE_MATCH_1})
                if(NOT "${layer}" IN_LIST VANTREL_LAYERS)
                    string(APPEND faults "  ${file}: folder core/${layer} is no layer of the core\n")
                elseif(NOT "${target}" IN_LIST VANTREL_ALLOWED_${layer})
                    string(APPEND faults "  ${file}: layer ${layer} includes ${header} (allowed: ${VANTREL_ALLOWED_${layer}})\n")
                endif()
            endif()
        elseif(area STREQUAL "cli" AND header MATCHES "^gui/")
            string(APPEND faults "  ${file}: the command line includes ${header}\n")
        endif()
    endforeach()
endforeach()

if(faults)
    message(FATAL_ERROR "Includes against the layering:\n${faults}")
endif()
