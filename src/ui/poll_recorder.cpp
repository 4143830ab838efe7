/*
 * Writes poll samples as CSV lines to one file at a time and reports a failed write on the GUI
 * thread. start() opens the file, take() adds a line per sample, with a header whenever the
 * columns change, and stop() closes it and hands back how it ended. file_ is the state they share:
 * while it is null, samples are dropped and the counts are zero.
 */
#include "ui/poll_recorder.h"

#include <QMetaObject>
#include <utility>

#include "values/csv_record.h"

namespace korvane {

PollRecorder::PollRecorder(QObject* parent) : QObject(parent) {}

PollRecorder::~PollRecorder() {
    stop();
}

std::optional<QString> PollRecorder::start(const QString& path) {
    stop();
    std::string error;
    // Copied into the callback to tell a late report from a current one: if recording 1 fails and
    // recording 2 starts before the report runs, 1 no longer equals generation_ and recording 2
    // goes on.
    const std::uint64_t generation = ++generation_;
    // The writer's thread says that it failed; the recording ends here, on
    // the GUI thread, unless it has ended already and another one records.
    file_ = values::RecordingFile::open(
        path.toStdString(), error, [this, generation](const std::string& why) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, reason = QString::fromStdString(why)] {
                    if (generation != generation_ || !file_) {
                        return;
                    }
                    // Stopped before the signal, so its receivers find the recording ended.
                    stop();
                    emit failed(reason);
                },
                Qt::QueuedConnection);
        });
    if (!file_) {
        return QString::fromStdString(error);
    }
    path_ = path;
    return std::nullopt;
}

values::RecordingFile::Ending PollRecorder::stop() {
    if (!file_) {
        return {};
    }
    const values::RecordingFile::Ending ending = file_->close();
    file_.reset();
    // Without a key, the next file's first sample writes a header.
    key_.reset();
    return ending;
}

std::size_t PollRecorder::lines_written() const {
    return file_ ? file_->lines_written() : 0;
}

std::size_t PollRecorder::queued_bytes() const {
    return file_ ? file_->queued_bytes() : 0;
}

std::optional<QString> PollRecorder::failure() const {
    if (const std::optional<std::string> reason = file_ ? file_->failure() : std::nullopt) {
        return QString::fromStdString(*reason);
    }
    return std::nullopt;
}

void PollRecorder::take(const PollSample& sample) {
    if (!file_ || file_->failure()) {
        return;
    }
    // What decides the columns and how values read. Qty going from 10 to 12 writes a new header;
    // another slave does not, as each line carries its slave.
    const Key key{sample.start_addr, sample.qty,    sample.cmd_idx,
                  sample.is_bits,    sample.format, sample.order};
    if (!key_ || !(*key_ == key)) {
        key_ = key;
        std::vector<std::string> names;
        for (const int address : sample.addresses) {
            names.push_back(std::to_string(address));
        }
        file_->append(values::header_line(names));
    }
    const std::string time = values::iso_local_time(sample.time, sample.utc_offset_s);
    if (sample.failed) {
        file_->append(values::failure_line(time, sample.slave_id, sample.addresses.size(),
                                           sample.status.toStdString()));
    } else {
        std::vector<std::string> texts;
        for (const QString& text : sample.texts) {
            texts.push_back(text.toStdString());
        }
        file_->append(values::sample_line(time, sample.slave_id, texts));
    }
}

}  // namespace korvane
