#pragma once
// A recording of the polled values to a CSV file: a line a poll, as the
// table shows its values, with a header block (the values' addresses) at
// the start and whenever the block, the command, the format or the order
// changes. The file is written on a thread of its own; its first failure (a
// full disk, a file that does not take the lines fast enough) ends the
// recording, and says why.

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/poll_sample.h"
#include "values/recording_file.h"

namespace korvane {

class PollRecorder : public QObject {
    Q_OBJECT
public:
    explicit PollRecorder(QObject* parent = nullptr);
    ~PollRecorder() override;

    // Records to the file at `path`, appended to what it holds; the system's
    // reason when it cannot be opened.
    std::optional<QString> start(const QString& path);
    // Ends the recording: what was handed over is written and synced, but
    // for a file that does not move on (then its lines are counted as not
    // written). Returns at once when none records.
    values::RecordingFile::Ending stop();
    bool recording() const { return file_ != nullptr; }
    QString path() const { return path_; }
    std::size_t lines_written() const;
    // What the lines waiting for the file cost now.
    std::size_t queued_bytes() const;
    // Why the file could not be written, before the recording has ended for it.
    std::optional<QString> failure() const;

    void take(const PollSample& sample);

signals:
    // The recording ended on its own: the file could not be written.
    void failed(const QString& reason);

private:
    struct Key {
        int start_addr;
        int qty;
        int cmd_idx;
        bool is_bits;
        values::Format format;
        values::WordOrder order;
        bool operator==(const Key&) const = default;
    };
    std::unique_ptr<values::RecordingFile> file_;
    QString path_;
    std::optional<Key> key_;
    // Which recording a failure reported later belongs to: a newer one goes on.
    std::uint64_t generation_ = 0;
};

}  // namespace korvane
