# The engine's sources, for the build of the program and for the Windows build
# of the engine and its tests. Only the line files differ between platforms.
set(KORVANE_ENGINE_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/modbus)
set(KORVANE_ENGINE_SOURCES
    ${KORVANE_ENGINE_DIR}/client.cpp
    ${KORVANE_ENGINE_DIR}/fault.cpp
    ${KORVANE_ENGINE_DIR}/crc16.cpp
    ${KORVANE_ENGINE_DIR}/pdu.cpp
    ${KORVANE_ENGINE_DIR}/rtu_framing.cpp
    ${KORVANE_ENGINE_DIR}/rtu_answer.cpp
    ${KORVANE_ENGINE_DIR}/rtu_discipline.cpp
    ${KORVANE_ENGINE_DIR}/framing_search.cpp
    ${KORVANE_ENGINE_DIR}/line_framing.cpp
    ${KORVANE_ENGINE_DIR}/line_marks.cpp
    ${KORVANE_ENGINE_DIR}/fault_text.cpp
    ${KORVANE_ENGINE_DIR}/tcp_framing.cpp
    ${KORVANE_ENGINE_DIR}/ticket_lock.cpp
    ${KORVANE_ENGINE_DIR}/name_lookup.cpp
    ${KORVANE_ENGINE_DIR}/master_client.cpp
    ${KORVANE_ENGINE_DIR}/rtu_client.cpp
    ${KORVANE_ENGINE_DIR}/tcp_client.cpp
    ${KORVANE_ENGINE_DIR}/serial_line.cpp
    ${KORVANE_ENGINE_DIR}/socket_line.cpp
)
if(WIN32)
    list(APPEND KORVANE_ENGINE_SOURCES
        ${KORVANE_ENGINE_DIR}/serial_line_windows.cpp
        ${KORVANE_ENGINE_DIR}/socket_line_windows.cpp)
else()
    list(APPEND KORVANE_ENGINE_SOURCES
        ${KORVANE_ENGINE_DIR}/fd_line_posix.cpp
        ${KORVANE_ENGINE_DIR}/serial_line_posix.cpp
        ${KORVANE_ENGINE_DIR}/socket_line_posix.cpp)
endif()
