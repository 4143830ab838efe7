#include "ui/modbus_logger.h"

#include <QHelpEvent>
#include <QIODevice>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <optional>

#include "link/log_callback.h"
#include "ui/log_line.h"

namespace korvane {
namespace {

enum class Mark { timed_out, exception, fault };

std::optional<Mark> mark_named(const std::string& direction) {
    if (direction == tap_direction::timed_out) {
        return Mark::timed_out;
    }
    if (direction == tap_direction::exception) {
        return Mark::exception;
    }
    if (direction == tap_direction::fault) {
        return Mark::fault;
    }
    return std::nullopt;
}

// Light enough for the black text of a marked line in any palette.
QColor mark_colour(Mark mark) {
    switch (mark) {
        case Mark::timed_out:
            return QColor(0xFF, 0xE4, 0x9C);  // amber
        case Mark::exception:
            return QColor(0xD4, 0xE2, 0xFF);  // blue
        case Mark::fault:
            break;
    }
    return QColor(0xFF, 0xC8, 0xC8);  // red
}

// What a marked line holds beside its text; it goes with its block.
class LineMark : public QTextBlockUserData {
public:
    LineMark(Mark mark, QString fault) : mark(mark), fault(std::move(fault)) {}
    const Mark mark;
    const QString fault;
};

const LineMark* mark_of(const QTextBlock& block) {
    return dynamic_cast<const LineMark*>(block.userData());
}

void mark_block(const QTextBlock& block, Mark mark, const QString& fault) {
    QTextCursor cursor(block);
    QTextBlockFormat colour;
    colour.setBackground(mark_colour(mark));
    cursor.setBlockFormat(colour);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat dark;
    dark.setForeground(Qt::black);
    cursor.mergeCharFormat(dark);
    QTextBlock(block).setUserData(new LineMark(mark, fault));
}

}  // namespace

ModbusLogger::ModbusLogger(QPlainTextEdit* view, QObject* parent)
    : QObject(parent), view_(view), viewport_(view->viewport()) {
    QScrollBar* bar = view_->verticalScrollBar();
    // Only the user's own scrolling says where the view is to stay: wheel,
    // keys, a drag or a click on the bar each trigger an action.
    connect(bar, &QAbstractSlider::actionTriggered, this, &ModbusLogger::user_scrolled);
    connect(bar, &QAbstractSlider::sliderReleased, this, &ModbusLogger::user_scrolled);
    // A view that follows stays at the end when its lines are laid out anew.
    connect(bar, &QAbstractSlider::rangeChanged, this, [this] {
        if (following()) {
            to_end();
        }
    });
    viewport_->installEventFilter(this);
}

int ModbusLogger::lines() const {
    const QTextDocument* doc = view_->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

void ModbusLogger::log_traffic(const QString& direction, const QString& hex_data) {
    append({TapLine{direction.toStdString(), hex_data.toStdString(),
                    std::chrono::system_clock::now()}});
}

void ModbusLogger::append(const std::vector<TapLine>& batch) {
    QTextDocument* doc = view_->document();
    const bool follow = following();
    QTextCharFormat plain;
    QTextCharFormat note;
    note.setForeground(view_->palette().brush(QPalette::PlaceholderText));
    qint64 added = 0;
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    for (const TapLine& line : batch) {
        if (const std::optional<Mark> mark = mark_named(line.direction)) {
            // The tap says a request failed after its last line.
            if (!doc->isEmpty()) {
                mark_block(doc->lastBlock(), *mark, QString::fromStdString(line.text));
            }
            continue;
        }
        const QString stamp = format_log_timestamp(line.when);
        QString text;
        const QTextCharFormat* format = &plain;
        if (line.direction == tap_direction::tx || line.direction == tap_direction::rx) {
            text = format_log_line(stamp, QString::fromStdString(line.direction),
                                   QString::fromStdString(line.text));
        } else if (line.direction == tap_direction::not_shown) {
            text =
                QLatin1Char('[') + stamp + QStringLiteral("] ") + QString::fromStdString(line.text);
            format = &note;
        } else {
            continue;  // INFO and ERROR are dropped on purpose: the log shows only the wire
        }
        if (!doc->isEmpty()) {
            end.insertBlock(QTextBlockFormat(), *format);
        }
        end.insertText(text, *format);
        ++added;
    }
    end.endEditBlock();
    if (added == 0) {
        return;
    }
    const int gone = trim(follow);
    if (follow) {
        to_end();
    }
    counts(dropped_ + gone, follow ? 0 : std::min<qint64>(unseen_ + added, lines()));
}

int ModbusLogger::trim(bool follow) {
    const int excess = lines() - keep_;
    if (excess <= 0) {
        return 0;
    }
    QTextDocument* doc = view_->document();
    QScrollBar* bar = view_->verticalScrollBar();
    const int top = bar->value();
    const QTextBlock first_kept = doc->findBlockByNumber(excess);
    // The view counts lines as laid out: those of the blocks that go.
    const int lines_gone = first_kept.firstLineNumber();
    // The kept blocks keep their formats and marks.
    QTextCursor cut(doc);
    cut.setPosition(first_kept.position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    if (!follow) {
        // The lines in view stay in view.
        bar->setValue(std::max(0, top - lines_gone));
    }
    return excess;
}

void ModbusLogger::set_keep(int lines) {
    keep_ = std::max(1, lines);
    const bool follow = following();
    const int gone = trim(follow);
    if (follow) {
        to_end();
    }
    counts(dropped_ + gone, std::min<qint64>(unseen_, this->lines()));
}

void ModbusLogger::set_paused(bool paused) {
    if (paused == paused_) {
        return;
    }
    paused_ = paused;
    if (following()) {
        to_end();
        unseen_ = 0;
    }
    emit counts_changed();
}

void ModbusLogger::go_to_end() {
    paused_ = false;
    at_end_ = true;
    to_end();
    unseen_ = 0;
    emit counts_changed();
}

void ModbusLogger::clear() {
    view_->clear();
    dropped_ = 0;
    unseen_ = 0;
    at_end_ = true;
    emit counts_changed();
}

void ModbusLogger::user_scrolled() {
    const QScrollBar* bar = view_->verticalScrollBar();
    // An action has moved the slider, not yet the value.
    at_end_ = bar->sliderPosition() >= bar->maximum();
    if (following() && unseen_ > 0) {
        unseen_ = 0;
    }
    emit counts_changed();
}

void ModbusLogger::to_end() {
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ModbusLogger::counts(qint64 dropped, qint64 unseen) {
    if (dropped == dropped_ && unseen == unseen_) {
        return;
    }
    dropped_ = dropped;
    unseen_ = unseen;
    emit counts_changed();
}

QString ModbusLogger::fault_at(const QPoint& pos) const {
    const QTextBlock block = view_->cursorForPosition(pos).block();
    const LineMark* mark = mark_of(block);
    if (!mark) {
        return {};
    }
    // The nearest block may lie above the point: below the last line, say.
    const QRect first_line = view_->cursorRect(QTextCursor(block));
    const QTextLayout* layout = block.layout();
    const int height = layout && layout->lineCount() > 0 ? int(layout->boundingRect().height())
                                                         : first_line.height();
    if (pos.y() < first_line.top() || pos.y() >= first_line.top() + height) {
        return {};
    }
    return mark->fault;
}

bool ModbusLogger::eventFilter(QObject* watched, QEvent* event) {
    // Asked first: the viewport sends events while the view is destroyed.
    if (event->type() == QEvent::ToolTip && watched == viewport_) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString fault = fault_at(help->pos());
        if (fault.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), fault, viewport_);
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool ModbusLogger::write_lines(QIODevice& device) const {
    const QTextDocument* doc = view_->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block != doc->begin() && device.write("\n", 1) != 1) {
            return false;
        }
        const QByteArray line = block.text().toLocal8Bit();
        if (device.write(line) != line.size()) {
            return false;
        }
    }
    return true;
}

}  // namespace korvane
