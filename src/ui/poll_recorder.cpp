#include "ui/poll_recorder.h"

#include <QMetaObject>
#include <utility>

#include "values/csv_record.h"

namespace korvane {

PollRecorder::PollRecorder(QObject* parent) : QObject(parent) {}

PollRecorder::~PollRecorder() = default;

std::optional<QString> PollRecorder::start(const QString& path) {
    stop();
    std::string error;
    // The writer's thread says that it failed; the recording ends here, on
    // the GUI thread, which its file's end waits for.
    file_ = values::RecordingFile::open(path.toStdString(), error, [this](const std::string& why) {
        QMetaObject::invokeMethod(
            this,
            [this, reason = QString::fromStdString(why)] {
                file_.reset();
                key_.reset();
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

std::size_t PollRecorder::stop() {
    file_.reset();
    key_.reset();
    return std::exchange(lines_given_, 0);
}

std::size_t PollRecorder::lines_written() const {
    return file_ ? file_->lines_written() : 0;
}

void PollRecorder::take(const PollSample& sample) {
    if (!file_ || file_->failure()) {
        return;
    }
    const Key key{sample.start_addr, sample.qty,    sample.cmd_idx,
                  sample.is_bits,    sample.format, sample.order};
    if (!key_ || !(*key_ == key)) {
        key_ = key;
        std::vector<std::string> names;
        for (const int address : sample.addresses) {
            names.push_back(std::to_string(address));
        }
        file_->append(values::header_line(names));
        ++lines_given_;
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
    ++lines_given_;
}

}  // namespace korvane
