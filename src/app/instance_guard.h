#pragma once
#include <QSharedMemory>
#include <QString>
#include <functional>
#include <memory>

namespace korvane {

inline constexpr const char* instance_key = "Korvane_UniqueInstanceID";

// What the user answers when another copy holds the key: true to try again.
using RetryQuestion = std::function<bool()>;

// The warning box with Retry and Cancel, without a parent window.
bool ask_to_retry();

// Gives the segment the key, held for this user alone. On Unix Qt keys a
// System V segment by a file, by default in the temporary folder all users
// share, so the file goes in the user's runtime folder instead. On Windows a
// named mapping already lives in the session's namespace: the plain key.
void set_user_key(QSharedMemory& segment, const QString& key);

// Claims the key's one-byte segment; while another copy of this user holds
// it, asks whether to try again. The segment this process then holds, or
// null when the user gave up. A segment left behind by a copy that died is
// freed by attach and detach.
std::unique_ptr<QSharedMemory> claim_single_instance(const QString& key,
                                                     const RetryQuestion& ask = ask_to_retry);

}  // namespace korvane
