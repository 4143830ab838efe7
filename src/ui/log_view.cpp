/*
 * Shows the kept lines as rows of equal height, with the vertical scroll bar counting lines rather
 * than pixels. Whoever changes lines() must then call lines_changed(), which moves the selection,
 * ranges and counts to match and either goes to the end or keeps the same lines in sight. The
 * user's scrolling arrives through the bar's actions in user_scrolled(), which alone decides from
 * the bar's position whether the view is at its end; the class's own setValue() calls trigger no
 * action. Painting reads the bars, the selection and the lines and changes none of them.
 */
#include "ui/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

namespace korvane {
namespace {

// Space before the text, as a text view leaves it.
constexpr int margin = 4;

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    // Only the user's own scrolling says where the view is to stay: wheel,
    // keys, a drag or a click on the bar each trigger an action.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &LogView::user_scrolled);
    // A drag may end without a further action, so the position is read once more on release.
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this, &LogView::user_scrolled);
    measure_font();
}

QColor LogView::mark_colour(LineMark mark) {
    // Light enough for the black text of a marked line in any palette.
    switch (mark) {
        case LineMark::timed_out:
            return QColor(0xFF, 0xE4, 0x9C);  // amber
        case LineMark::exception:
            return QColor(0xD4, 0xE2, 0xFF);  // blue
        case LineMark::fault:
            break;
    }
    return QColor(0xFF, 0xC8, 0xC8);  // red
}

// At least 1, since other methods divide by it.
int LogView::line_height() const {
    return std::max(1, fontMetrics().lineSpacing());
}

// Counts whole rows only, so that at the end of the range the last line is not cut off.
int LogView::rows_in_view() const {
    return std::max(1, viewport()->height() / line_height());
}

void LogView::update_scroll_bars() {
    QScrollBar* bar = verticalScrollBar();
    const int rows = rows_in_view();
    bar->setPageStep(rows);
    // The value is the line at the top: with 1000 lines and 30 rows it runs from 0 to 970. With
    // fewer lines than rows the range is 0 to 0.
    bar->setRange(0, std::max<int>(0, int(lines_.size()) - rows));
    QScrollBar* across = horizontalScrollBar();
    // An estimate from the longest line's character count, with a margin on either side; it is
    // exact when all characters are equally wide.
    const int width = 2 * margin + int(lines_.longest()) * char_width_;
    across->setPageStep(viewport()->width());
    across->setSingleStep(char_width_);
    across->setRange(0, std::max(0, width - viewport()->width()));
}

// Call it after the lines have changed, as the ranges are taken from lines_ as it is now. It drops
// nothing itself.
void LogView::lines_changed(qsizetype added, qsizetype gone) {
    const bool follow = following();
    QScrollBar* bar = verticalScrollBar();
    // Read before the ranges change, since a smaller maximum would pull the value down.
    const int top = bar->value();
    // The selection stays on its lines; lines gone leave it.
    if (anchor_ >= 0) {
        anchor_ -= int(gone);
        current_ -= int(gone);
        // With 8 lines gone, a selection from 5 to 12 becomes -3 to 4 and is then cut to 0 to 4;
        // one from 2 to 6 has gone entirely and is cleared.
        if (std::max(anchor_, current_) < 0) {
            anchor_ = current_ = -1;
        } else {
            anchor_ = std::max(anchor_, 0);
            current_ = std::max(current_, 0);
        }
    }
    update_scroll_bars();
    if (follow) {
        to_end();
        unseen_ = 0;
    } else {
        // The lines in view stay in view.
        bar->setValue(std::max<int>(0, top - int(gone)));
        // Unseen lines can be dropped too, so the count never exceeds the lines kept.
        unseen_ = std::min<qint64>(unseen_ + added, lines_.size());
    }
    dropped_ += gone;
    viewport()->update();
    if (added > 0 || gone > 0) {
        emit counts_changed();
    }
}

void LogView::set_keep(int lines) {
    keep_ = std::max(1, lines);
    // keep_at_most() runs first, as an argument, so the lines have already gone when
    // lines_changed() starts.
    lines_changed(0, lines_.keep_at_most(keep_));
}

void LogView::set_paused(bool paused) {
    if (paused == paused_) {
        return;
    }
    paused_ = paused;
    // Unpausing catches up only if the view was left at its end; one that was scrolled up stays
    // where it is.
    if (following()) {
        to_end();
        unseen_ = 0;
    }
    emit counts_changed();
}

void LogView::go_to_end() {
    paused_ = false;
    // Set by hand, because the setValue() in to_end() does not reach user_scrolled().
    at_end_ = true;
    to_end();
    unseen_ = 0;
    emit counts_changed();
}

// Pause is left as it was, so a paused view stays paused over the empty log.
void LogView::clear() {
    lines_.clear();
    anchor_ = current_ = -1;
    at_end_ = true;
    dropped_ = 0;
    unseen_ = 0;
    update_scroll_bars();
    viewport()->update();
    emit counts_changed();
}

void LogView::user_scrolled() {
    const QScrollBar* bar = verticalScrollBar();
    // An action has moved the slider, not yet the value.
    at_end_ = bar->sliderPosition() >= bar->maximum();
    if (following()) {
        unseen_ = 0;
    }
    emit counts_changed();
}

void LogView::to_end() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

int LogView::top_line() const {
    return verticalScrollBar()->value();
}

// Gives -1 outside the viewport's height and below the last line, whereas row_for() moves such
// points to the nearest line.
int LogView::line_at(const QPoint& pos) const {
    if (pos.y() < 0 || pos.y() >= viewport()->height()) {
        return -1;
    }
    const int line = top_line() + pos.y() / line_height();
    return line < lines_.size() ? line : -1;
}

QRect LogView::line_rect(int line) const {
    return QRect(0, (line - top_line()) * line_height(), viewport()->width(), line_height());
}

// A point above the viewport gives the line before the top one. With no lines the result is still
// 0, so callers check for an empty log first.
int LogView::row_for(int y) const {
    const int line = top_line() + (y < 0 ? -1 : y / line_height());
    return std::clamp<int>(line, 0, std::max<int>(0, int(lines_.size()) - 1));
}

QString LogView::plain_text() const {
    QString text;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        if (i > 0) {
            text += QLatin1Char('\n');
        }
        const QByteArrayView line = lines_.at(i).text;
        text += QLatin1String(line.data(), line.size());
    }
    return text;
}

QString LogView::selected_text() const {
    if (anchor_ < 0 || lines_.empty()) {
        return {};
    }
    QString text;
    // Held to the last line, as lines may have gone from lines_ before lines_changed() has moved
    // the selection.
    const int last = std::min<int>(std::max(anchor_, current_), int(lines_.size()) - 1);
    for (int i = std::min(anchor_, current_); i <= last; ++i) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        const QByteArrayView line = lines_.at(i).text;
        text += QLatin1String(line.data(), line.size());
    }
    return text;
}

void LogView::select_all() {
    if (lines_.empty()) {
        return;
    }
    anchor_ = 0;
    current_ = int(lines_.size()) - 1;
    viewport()->update();
}

void LogView::copy() const {
    const QString text = selected_text();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int height = line_height();
    const int ascent = fontMetrics().ascent();
    const int top = top_line();
    const int across = horizontalScrollBar()->value();
    const int width = viewport()->width();
    const QPalette& colours = palette();
    // Without a selection low is 1 and high 0, a range no line falls into.
    const int low = anchor_ < 0 ? 1 : std::min(anchor_, current_);
    const int high = anchor_ < 0 ? 0 : std::max(anchor_, current_);
    // With every character as wide, only the characters in sight are drawn.
    const int first_char = fixed_pitch_ ? std::max(0, (across - margin) / char_width_) : 0;
    // Two more than fit, for characters cut at the left and right edges. -1 stands for the whole
    // line when widths vary.
    const int chars = fixed_pitch_ ? width / char_width_ + 2 : -1;
    // Runs on to a row that is only partly in sight at the bottom.
    for (int row = 0; row * height < viewport()->height(); ++row) {
        const int line = top + row;
        if (line >= lines_.size()) {
            break;
        }
        const LogLines::Line shown = lines_.at(line);
        const QRect rect(0, row * height, width, height);
        // The selection comes before the mark, so a marked line loses its colour while selected.
        if (line >= low && line <= high) {
            painter.fillRect(rect, colours.brush(QPalette::Highlight));
            painter.setPen(colours.color(QPalette::HighlightedText));
        } else if (shown.mark) {
            painter.fillRect(rect, mark_colour(*shown.mark));
            painter.setPen(Qt::black);
        } else {
            painter.setPen(colours.color(shown.note ? QPalette::PlaceholderText : QPalette::Text));
        }
        // A short line scrolled out to the left still gets its background, but has no text to
        // slice.
        if (first_char >= shown.text.size()) {
            continue;
        }
        const qsizetype rest = shown.text.size() - first_char;
        const QString text = QString::fromLatin1(
            shown.text.sliced(first_char, chars < 0 ? rest : std::min<qsizetype>(chars, rest)));
        painter.drawText(margin + first_char * char_width_ - across, row * height + ascent, text);
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_bars();
    // A lower view raises the maximum but leaves the value: from 30 to 20 rows, 1000 lines go from
    // 970 to 980, so a following view has to be moved to the end again.
    if (following()) {
        to_end();
    }
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        measure_font();
    }
}

// Run at the start and on each font change; the scroll ranges depend on the font's size as well.
// The width is at least 1 because paintEvent() divides by it.
void LogView::measure_font() {
    // The lines are stamps, directions and hex: a character of them.
    char_width_ = std::max(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')));
    fixed_pitch_ = QFontInfo(font()).fixedPitch();
    update_scroll_bars();
}

// Repaints instead of shifting pixels: paintEvent() works out each row's place from the scroll
// bars.
void LogView::scrollContentsBy(int, int) {
    viewport()->update();
}

bool LogView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int line = line_at(help->pos());
        // Off the lines an empty Line stands in; it has no mark, so any tip still showing is
        // hidden.
        if (const LogLines::Line shown = line >= 0 ? lines_.at(line) : LogLines::Line{};
            shown.mark) {
            QToolTip::showText(help->globalPos(), shown.fault, viewport(), line_rect(line));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select_all();
        return;
    }
    // Keys trigger the bar's actions rather than set its value, so that user_scrolled() hears of
    // them and following stops or resumes.
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
        case Qt::Key_Up:
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return;
        case Qt::Key_Down:
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return;
        case Qt::Key_PageUp:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            return;
        case Qt::Key_PageDown:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            return;
        case Qt::Key_Home:
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            return;
        case Qt::Key_End:
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            return;
        case Qt::Key_Left:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return;
        case Qt::Key_Right:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return;
        default:
            QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::mousePressEvent(QMouseEvent* event) {
    // Other buttons leave the selection alone, so a right click can open the menu on it.
    if (event->button() != Qt::LeftButton || lines_.empty()) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int line = row_for(event->position().toPoint().y());
    // A plain click starts a new selection; with Shift the anchor stays and only the other end
    // moves.
    if (!(event->modifiers() & Qt::ShiftModifier) || anchor_ < 0) {
        anchor_ = line;
    }
    current_ = line;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // Dragged past the view's edge: it scrolls, as the user's own scrolling.
    const int y = event->position().toPoint().y();
    if (y < 0) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (y >= viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    // Taken after the scroll step, so a drag past the edge selects the row that has just come into
    // sight.
    current_ = row_for(std::clamp(y, 0, viewport()->height() - 1));
    viewport()->update();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy_lines = menu.addAction(QStringLiteral("Copy"));
    copy_lines->setEnabled(anchor_ >= 0);
    connect(copy_lines, &QAction::triggered, this, &LogView::copy);
    QAction* all = menu.addAction(QStringLiteral("Select All"));
    all->setEnabled(!lines_.empty());
    connect(all, &QAction::triggered, this, &LogView::select_all);
    // exec() runs its own event loop until the menu closes, so lines may still arrive meanwhile;
    // copy() and select_all() read the state at the time they are chosen.
    menu.exec(event->globalPos());
}

}  // namespace korvane
