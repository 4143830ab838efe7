#pragma once
#include <QMetaType>
#include <QVariantList>
#include <optional>

namespace korvane {

// The values of a poll result: a list of registers or bits, or no list at all
// after an error or a failure.
using PollValues = std::optional<QVariantList>;

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::PollValues)
