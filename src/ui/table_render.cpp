#include "ui/table_render.h"

namespace korvane {
namespace {

const ValueTexts missing{QStringLiteral("---"), QStringLiteral("---")};
const ValueTexts unrenderable{QStringLiteral("Err"), QStringLiteral("Err")};

bool is_number(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Bool:
            return true;
        default:
            return false;
    }
}

}  // namespace

ValueTexts render_register(const QVariant& value, const QString& format) {
    if (!is_number(value)) {
        return unrenderable;
    }
    qlonglong v = value.toLongLong();
    if (v < 0) {
        v &= 0xFFFF;
    }
    ValueTexts texts;
    texts.hex = QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(4, '0');
    if (format == QLatin1String("Signed") && v >= 32768) {
        texts.formatted = QString::number(v - 65536);
    } else if (format == QLatin1String("Binary")) {
        texts.formatted = QString::number(v, 2).rightJustified(16, '0');
    } else {
        texts.formatted = QString::number(v);
    }
    return texts;
}

ValueTexts render_bit(const QVariant& value) {
    if (!is_number(value)) {
        return unrenderable;
    }
    const bool set = value.toLongLong() != 0;
    return set ? ValueTexts{QStringLiteral("1"), QStringLiteral("0x01")}
               : ValueTexts{QStringLiteral("0"), QStringLiteral("0x00")};
}

QList<RowTexts> render_rows(int start_addr, const PollValues& values, bool is_bits, int qty,
                            const QString& format) {
    QList<RowTexts> rows;
    rows.reserve(qty);
    for (int i = 0; i < qty; ++i) {
        RowTexts row;
        row.address = QString::number(static_cast<qlonglong>(start_addr) + i);
        if (!values || i >= values->size()) {
            row.value = missing;
        } else if (is_bits) {
            row.value = render_bit(values->at(i));
        } else {
            row.value = render_register(values->at(i), format);
        }
        rows.append(row);
    }
    return rows;
}

}  // namespace korvane
