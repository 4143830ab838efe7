#pragma once
#include <QSharedMemory>
#include <functional>

namespace korvane {

inline constexpr const char* instance_key = "Korvane_UniqueInstanceID";

// What the user answers when another copy holds the key: true to try again.
using RetryQuestion = std::function<bool()>;

// The warning box with Retry and Cancel, without a parent window.
bool ask_to_retry();

// Claims the one-byte segment; while another copy holds it, asks whether to
// try again. True once this process holds it, false when the user gave up.
// A segment left behind by a copy that died is freed by attach and detach.
bool claim_single_instance(QSharedMemory& segment, const RetryQuestion& ask = ask_to_retry);

}  // namespace korvane
