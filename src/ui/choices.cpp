#include "ui/choices.h"

#include "values/value_format.h"

namespace korvane {

QStringList baud_rates() {
    return {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
            QStringLiteral("57600"), QStringLiteral("115200")};
}

QStringList format_names() {
    QStringList names;
    for (const values::Format format : values::all_formats) {
        const std::string_view name = values::name_of(format);
        names << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    return names;
}

QString tab_title(Tab tab) {
    switch (tab) {
        case Tab::data:
            return QStringLiteral("Data");
        case Tab::traffic_log:
            return QStringLiteral("Traffic Log");
        case Tab::chart:
            return QStringLiteral("Chart");
    }
    return {};
}

QStringList tab_titles() {
    return {tab_title(Tab::data), tab_title(Tab::traffic_log), tab_title(Tab::chart)};
}

}  // namespace korvane
