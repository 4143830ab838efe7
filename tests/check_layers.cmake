cmake_minimum_required(VERSION 3.25)
# The folders of src/ are layers, app -> ui -> link -> modbus, and ui ->
# values: a file includes from its own layer and the ones below it, never from
# above, the window and the entry reach the wire only through src/link (no
# engine, no Asio), and values uses nothing of ours.
# A header of one platform (POSIX or Windows), and Asio, which only the Windows
# lines use, appear only in the engine's platform line files: *_posix.* and
# *_windows.* in src/modbus; the exceptions are the single-instance guard's
# question of who owns a segment (src/app/segment_owner_posix.*), the signals
# that end the program or must not (src/app/termination_posix.cpp), the list of
# COM ports on Windows (src/ui/port_scan_windows.cpp), which Qt does not answer
# here, and the question whether the program runs under wine
# (src/app/font_engine_windows.cpp), and a recording's file
# (src/values/recording_sink_*.cpp). Nor may another file include a line
# file's header that brings such a header with it. Everything else is the same code everywhere.
#   cmake -DSOURCE_DIR=<repository> -P check_layers.cmake
set(may_include_modbus modbus)
set(may_include_values values)
set(may_include_link link modbus)
set(may_include_ui ui link values)
set(may_include_app app ui)

set(platform_headers
    "^(poll|unistd|termios|fcntl|pty|netdb|dlfcn|pthread|signal|syslog|pwd|grp|dirent|semaphore|ifaddrs|malloc)\\.h$"
    "^(sys|netinet|netpacket|net|arpa|linux|asm)/"
    "^(windows|winsock2?|ws2tcpip|ws2def|winbase|winioctl|winreg|mswsock|io|process|direct|conio|shlobj|shellapi|objbase|tchar|wincon)\\.h$"
    "^asio")

# Headers of ours that include a platform's header: whoever includes them has
# it too.
set(bringers "")
foreach(layer modbus values link ui app)
    file(GLOB headers ${SOURCE_DIR}/src/${layer}/*.h)
    foreach(header ${headers})
        file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*$" "\\1" target "${line}")
            string(TOLOWER "${target}" lowered)
            foreach(pattern ${platform_headers})
                if(lowered MATCHES "${pattern}")
                    get_filename_component(name ${header} NAME)
                    list(APPEND bringers "${layer}/${name}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

set(faults "")
foreach(layer modbus values link ui app)
    file(GLOB files ${SOURCE_DIR}/src/${layer}/*)
    foreach(file ${files})
        file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" target "${line}")
            file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
            set(platform_only FALSE)
            foreach(pattern ${platform_headers})
                string(TOLOWER "${target}" lowered)
                if(lowered MATCHES "${pattern}")
                    set(platform_only TRUE)
                endif()
            endforeach()
            get_filename_component(name ${file} NAME)
            set(platform_file FALSE)
            if(layer STREQUAL "modbus" AND name MATCHES "_(posix|windows)\\.(h|cpp)$")
                set(platform_file TRUE)
            elseif(layer STREQUAL "app" AND name MATCHES "^(segment_owner_posix|font_engine_windows)\\.(h|cpp)$")
        set(platform_file TRUE)
    elseif(layer STREQUAL "app" AND name STREQUAL "termination_posix.cpp")
                set(platform_file TRUE)
            elseif(layer STREQUAL "values" AND name MATCHES "^recording_sink_(posix|windows)\\.cpp$")
                set(platform_file TRUE)
            elseif(layer STREQUAL "ui" AND name STREQUAL "port_scan_windows.cpp")
                set(platform_file TRUE)
            endif()
            if(target MATCHES "\\.\\.")
                list(APPEND faults "${shown}: ${target} (a path out of the layer)")
            elseif(platform_only AND NOT platform_file)
                list(APPEND faults "${shown}: ${target} (a platform's header outside the line files)")
            elseif(target IN_LIST bringers AND NOT platform_file)
                list(APPEND faults "${shown}: ${target} (a line file that brings a platform's headers)")
            elseif(line MATCHES "\"" AND target MATCHES "^([a-z]+)/")
                string(REGEX REPLACE "^([a-z]+)/.*$" "\\1" folder "${target}")
                if(NOT folder IN_LIST may_include_${layer})
                    list(APPEND faults "${shown}: ${target} (${layer} may include ${may_include_${layer}})")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
message(STATUS "every include keeps to the layers")
