/*
 * Turns one poll result into table rows and, beside them, the list of values those rows show.
 * Every row starts as "---", so an error or a short answer needs no further work; the rows that
 * have data are then filled by the bit or the register path. A value joins the list only when it
 * could be rendered, so the list can be shorter than the rows and is matched to them by address,
 * not by index.
 */
#include "ui/table_render.h"

namespace korvane {
namespace {

const ValueTexts missing{QStringLiteral("---"), QStringLiteral("---")};
const ValueTexts unrenderable{QStringLiteral("Err"), QStringLiteral("Err")};

// Integer types and bool count; a double, a string or an invalid variant does not, and its row
// shows "Err".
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

QString text_of(const std::string& text) {
    return QString::fromStdString(text);
}

// A register as a number: a negative one counts by its low 16 bits.
std::optional<std::uint16_t> register_of(const QVariant& value) {
    if (!is_number(value)) {
        return std::nullopt;
    }
    // The mask makes -1 into 65535 and 70000 into 4464.
    return static_cast<std::uint16_t>(value.toLongLong() & 0xFFFF);
}

void render_bits(int start_addr, const QVariantList& values, RenderedPoll& poll) {
    for (int i = 0; i < poll.rows.size() && i < values.size(); ++i) {
        const QVariant& value = values.at(i);
        // The row says "Err" but keeps its value role, and nothing is added to the poll's values
        // for this address.
        if (!is_number(value)) {
            poll.rows[i].value = unrenderable;
            continue;
        }
        const bool set = value.toLongLong() != 0;
        poll.rows[i].value = set ? ValueTexts{QStringLiteral("1"), QStringLiteral("0x01")}
                                 : ValueTexts{QStringLiteral("0"), QStringLiteral("0x00")};
        poll.values.push_back(
            ShownValue{start_addr + i, poll.rows[i].value.formatted, set ? 1 : 0});
    }
}

void render_registers(int start_addr, const QVariantList& values, values::Format format,
                      values::WordOrder order, RenderedPoll& poll) {
    // Only what the rows show: values past Qty are not, and may cut a group.
    const int shown = std::min<int>(static_cast<int>(poll.rows.size()), values.size());
    // Something that is no number leaves a 0 here to hold its place, since dropping it would shift
    // the groups after it. The flags in numbers tell such a 0 from a real one.
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(shown), 0);
    std::vector<bool> numbers(static_cast<std::size_t>(shown), false);
    for (int i = 0; i < shown; ++i) {
        if (const auto reg = register_of(values.at(i))) {
            registers[static_cast<std::size_t>(i)] = *reg;
            numbers[static_cast<std::size_t>(i)] = true;
        }
    }
    for (const values::BlockValue& block : values::split_block(format, order, registers)) {
        const int first = static_cast<int>(block.first);
        const int last = first + static_cast<int>(block.registers);
        // One bad register spoils the whole group: its decoded text would rest on a placeholder 0.
        bool all_numbers = true;
        for (int i = first; i < last; ++i) {
            all_numbers = all_numbers && numbers[static_cast<std::size_t>(i)];
        }
        // Widened before the addition, so a start address near the int limit does not overflow in
        // the text.
        const QString head = QString::number(static_cast<qlonglong>(start_addr) + first);
        for (int i = first; i < last; ++i) {
            RowTexts& row = poll.rows[i];
            // Tested first, as a group without a shown value has nothing its rows could be "part
            // of". With two registers a value and three registers shown from 100, row 102 gets its
            // own hex alone.
            if (!block.shown) {
                row.role = RowRole::cut_short;
                row.value =
                    numbers[static_cast<std::size_t>(i)]
                        ? ValueTexts{QString(), text_of(values::register_hex(
                                                    registers[static_cast<std::size_t>(i)]))}
                        : unrenderable;
            } else if (i > first) {
                row.role = RowRole::part_of;
                row.value = ValueTexts{QStringLiteral("part of %1").arg(head), QString()};
            } else if (!all_numbers) {
                row.value = unrenderable;
            } else {
                row.value = ValueTexts{text_of(block.shown->text), text_of(block.shown->hex)};
                poll.values.push_back(
                    ShownValue{start_addr + first, row.value.formatted, block.shown->number});
            }
        }
    }
}

}  // namespace

// Steps by whole groups, so a remainder is left out: start 100, qty 5 and two registers a value
// give 100 and 102, not 104. The addresses depend on the request alone, while a rendered poll may
// lack some of them.
std::vector<int> value_addresses(int start_addr, int qty, bool is_bits, values::Format format) {
    std::vector<int> addresses;
    const int step = is_bits ? 1 : static_cast<int>(values::registers_of(format));
    for (int first = 0; first + step <= qty; first += step) {
        addresses.push_back(start_addr + first);
    }
    return addresses;
}

RenderedPoll render_poll(int start_addr, const PollValues& values, bool is_bits, int qty,
                         values::Format format, values::WordOrder order) {
    RenderedPoll poll;
    poll.rows.reserve(qty);
    for (int i = 0; i < qty; ++i) {
        poll.rows.append(RowTexts{QString::number(static_cast<qlonglong>(start_addr) + i), missing,
                                  RowRole::missing});
    }
    if (!values) {
        return poll;
    }
    // Set before rendering, because the register path then overrides it for the rows of a group
    // that are not its first and for groups cut short. Rows past the values received keep the
    // missing role.
    for (int i = 0; i < qty && i < values->size(); ++i) {
        poll.rows[i].role = RowRole::value;
    }
    if (is_bits) {
        render_bits(start_addr, *values, poll);
    } else {
        render_registers(start_addr, *values, format, order, poll);
    }
    return poll;
}

}  // namespace korvane
