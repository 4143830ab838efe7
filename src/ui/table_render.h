#pragma once
#include <QList>
#include <QString>
#include <QVariant>

#include "link/poll_values.h"

namespace korvane {

struct ValueTexts {
    QString formatted;
    QString hex;
    bool operator==(const ValueTexts&) const = default;
};

struct RowTexts {
    QString address;
    ValueTexts value;
    bool operator==(const RowTexts&) const = default;
};

// A register under "Unsigned", "Signed" or "Binary"; "Err" when it is no number.
ValueTexts render_register(const QVariant& value, const QString& format);
// A bit: "1"/"0x01" or "0"/"0x00", whatever the format.
ValueTexts render_bit(const QVariant& value);
// The rows of one poll result: qty rows, "---" past the values or after an error.
QList<RowTexts> render_rows(int start_addr, const PollValues& values, bool is_bits, int qty,
                            const QString& format);

}  // namespace korvane
