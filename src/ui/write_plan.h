#pragma once
#include <QString>
#include <optional>

#include "link/command.h"
#include "values/value_format.h"

namespace korvane {

// What the Write button sends, worked out from the command, the format and
// order, the Write Address and the text typed: a coil, one register (a
// 16-bit format), or the registers of a wide value or a text in one Write
// Multiple Registers; or, for a text that is no value, why nothing is sent.
struct WritePlan {
    std::optional<WriteRequest> request;
    // The value and where it goes, for the status texts: "400.0 to register 100".
    QString what;
    // Why the text is no value of the format; empty when it is one.
    QString error;
};

WritePlan plan_write(int cmd_idx, values::Format format, values::WordOrder order, int address,
                     const QString& text);

}  // namespace korvane
