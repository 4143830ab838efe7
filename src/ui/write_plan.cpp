#include "ui/write_plan.h"

namespace korvane {
namespace {

// What a write under `command` writes. With "Input Registers (0x04)" selected
// the table shows another table than the one written: the text says which.
QString target_of(const Command* command, Function function) {
    if (function == Function::write_single_coil) {
        return QStringLiteral("coil");
    }
    return command && command->read == Function::read_input_registers
               ? QStringLiteral("holding register")
               : QStringLiteral("register");
}

}  // namespace

WritePlan plan_write(int cmd_idx, values::Format format, values::WordOrder order, int address,
                     const QString& text) {
    WritePlan plan;
    const Command* command = command_at(cmd_idx);
    const bool coil = !command || command->is_bits;
    // A coil is switched by a number, whatever the format: on for any but 0.
    const values::Parsed parsed =
        values::parse(coil ? values::Format::unsigned16 : format, order, text.toStdString());
    if (!parsed.ok()) {
        plan.error =
            coil ? QStringLiteral("a coil takes 0 (off) or another whole number up to 65535 (on)")
                 : QString::fromStdString(parsed.error);
        return plan;
    }
    std::vector<std::uint16_t> registers = parsed.registers;
    QString shown = QString::fromStdString(parsed.shown);
    const bool several = format == values::Format::ascii || values::registers_of(format) > 1;
    const Function function = write_function_at(cmd_idx, !coil && several);
    if (coil) {
        registers = {static_cast<std::uint16_t>(registers.front() != 0 ? 1 : 0)};
        shown = registers.front() ? QStringLiteral("1") : QStringLiteral("0");
    } else if (format == values::Format::ascii) {
        shown = QStringLiteral("\"%1\"").arg(text);
    }
    plan.request = WriteRequest{function, address, std::move(registers)};
    plan.what = QStringLiteral("%1 to %2 %3").arg(shown, target_of(command, function)).arg(address);
    return plan;
}

}  // namespace korvane
