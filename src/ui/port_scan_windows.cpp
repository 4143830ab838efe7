// The COM ports on Windows, as Windows' own tools list them: the values of
// HARDWARE\DEVICEMAP\SERIALCOMM, whose names are the drivers' devices
// (\Device\Serial0, \Device\VCP0) and whose data the port names (COM3, COM12).
// Read through the registry API: QSettings takes the backslashes in those
// value names for groups and hands back nothing.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "ui/port_scan.h"

namespace korvane {

QStringList scan_serial_ports() {
    QStringList names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &key) != ERROR_SUCCESS) {
        return names;  // no driver has made a port since the system started
    }
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longest_name, &longest_data, nullptr, nullptr);
    std::vector<wchar_t> value_name(longest_name + 1);
    std::vector<wchar_t> data(longest_data / sizeof(wchar_t) + 1);
    for (DWORD index = 0;; ++index) {
        DWORD name_size = 0;
        DWORD data_size = 0;
        DWORD type = 0;
        LONG result = ERROR_MORE_DATA;
        // A value added since the sizes were asked for may not fit: the
        // buffers grow to what it needs, once.
        for (int tries = 0; tries < 2 && result == ERROR_MORE_DATA; ++tries) {
            if (tries > 0) {
                value_name.resize(std::max<std::size_t>(value_name.size() * 2, 256));
                data.resize(std::max<std::size_t>(data.size(), data_size / sizeof(wchar_t) + 1));
            }
            name_size = DWORD(value_name.size());
            data_size = DWORD(data.size() * sizeof(wchar_t));
            result = ::RegEnumValueW(key, index, value_name.data(), &name_size, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data.data()), &data_size);
        }
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        // The data need not end in a null, and may hold one before its end.
        QString port = QString::fromWCharArray(data.data(), qsizetype(data_size / sizeof(wchar_t)));
        if (const qsizetype end = port.indexOf(QChar(0)); end >= 0) {
            port.truncate(end);
        }
        if (!port.isEmpty() && !names.contains(port)) {
            names.append(port);
        }
    }
    ::RegCloseKey(key);
    return in_natural_order(names);
}

}  // namespace korvane
