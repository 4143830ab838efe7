/*
 * Builds the log tab and ties its controls to the LogView. Pause, Keep and Go to End act on the
 * view directly, while the Clear and Save buttons are only passed on as the panel's own signals.
 * Every change comes back through the view's counts_changed, on which show_counts() reads the
 * view's state afresh and sets the labels, the button and the Pause box. The view holds the state;
 * the panel keeps no counts of its own.
 */
#include "ui/log_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/log_view.h"
#include "ui/modbus_logger.h"

namespace korvane {
namespace {

// Numbers as the log's own lines write them: "12,345".
QLocale counts_locale() {
    // The C locale leaves out group separators by default; the default number options bring them
    // back, so 12345 reads "12,345".
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale;
}

// "1 new line", "12,345 new lines".
QString count_of(qint64 n, const char* one, const char* many) {
    return counts_locale().toString(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

}  // namespace

LogPanel::LogPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    text_log = new LogView(this);
    text_log->setObjectName(QStringLiteral("text_log"));
    text_log->setFont(QFont(QStringLiteral("Courier New"), 10));
    layout->addWidget(text_log);
    // The logger is given the view, so the view has to exist first. At the end logger_ goes before
    // the view, since members are destroyed before QWidget deletes its children.
    logger_ = std::make_unique<ModbusLogger>(text_log);

    auto* row = new QHBoxLayout();
    auto* btn_clear_log = new QPushButton(QStringLiteral("Clear Log"), this);
    // Signal to signal: the panel itself clears nothing, and whoever connects to clear_clicked
    // decides what happens.
    connect(btn_clear_log, &QPushButton::clicked, this, &LogPanel::clear_clicked);
    row->addWidget(btn_clear_log);
    auto* btn_save_log = new QPushButton(QStringLiteral("Save Log to File"), this);
    connect(btn_save_log, &QPushButton::clicked, this, &LogPanel::save_clicked);
    row->addWidget(btn_save_log);

    check_log_pause = new QCheckBox(QStringLiteral("Pause"), this);
    check_log_pause->setObjectName(QStringLiteral("check_log_pause"));
    check_log_pause->setToolTip(
        QStringLiteral("Keep the view where it is; new lines are still taken and kept"));
    connect(check_log_pause, &QCheckBox::toggled, text_log, &LogView::set_paused);
    row->addWidget(check_log_pause);

    auto* lbl_keep = new QLabel(QStringLiteral("Keep:"), this);
    row->addWidget(lbl_keep);
    spin_log_keep = new QSpinBox(this);
    spin_log_keep->setObjectName(QStringLiteral("spin_log_keep"));
    spin_log_keep->setRange(1000, 1000000);
    spin_log_keep->setSingleStep(10000);
    // Set before valueChanged is connected, so it does not reach the view, which starts with the
    // same default_keep.
    spin_log_keep->setValue(LogView::default_keep);
    spin_log_keep->setSuffix(QStringLiteral(" lines"));
    spin_log_keep->setGroupSeparatorShown(true);
    spin_log_keep->setLocale(counts_locale());
    // A number typed in counts once it is whole: on the way to 150,000 it
    // would pass 1,500 and drop the rest.
    spin_log_keep->setKeyboardTracking(false);
    spin_log_keep->setToolTip(
        QStringLiteral("The log keeps at most this many lines: the oldest go first"));
    lbl_keep->setBuddy(spin_log_keep);
    connect(spin_log_keep, &QSpinBox::valueChanged, text_log, &LogView::set_keep);
    row->addWidget(spin_log_keep);

    lbl_log_dropped = new QLabel(this);
    lbl_log_dropped->setObjectName(QStringLiteral("lbl_log_dropped"));
    lbl_log_dropped->setToolTip(
        QStringLiteral("The oldest lines went to keep the log within Keep; a saved log holds "
                       "only the lines kept"));
    row->addWidget(lbl_log_dropped);
    row->addStretch();

    lbl_log_new = new QLabel(this);
    lbl_log_new->setObjectName(QStringLiteral("lbl_log_new"));
    row->addWidget(lbl_log_new);
    btn_log_end = new QPushButton(QStringLiteral("Go to End"), this);
    btn_log_end->setObjectName(QStringLiteral("btn_log_end"));
    btn_log_end->setToolTip(QStringLiteral("Show the newest line and follow new lines again"));
    connect(btn_log_end, &QPushButton::clicked, text_log, &LogView::go_to_end);
    row->addWidget(btn_log_end);
    layout->addLayout(row);

    // Connected once all the controls show_counts() touches exist; the call after it hides the
    // labels that have nothing to show yet.
    connect(text_log, &LogView::counts_changed, this, &LogPanel::show_counts);
    show_counts();
}

// Defined here because unique_ptr needs the complete ModbusLogger to delete it, and the header
// only declares that class.
LogPanel::~LogPanel() = default;

int LogPanel::keep() const {
    return spin_log_keep->value();
}

// Goes through the spin box, so the view hears of it by valueChanged, and only if the value
// differs. A value out of range is held to the nearest limit: 500 becomes 1000.
void LogPanel::set_keep(int lines) {
    spin_log_keep->setValue(std::clamp(lines, spin_log_keep->minimum(), spin_log_keep->maximum()));
}

void LogPanel::show_counts() {
    const qint64 dropped = text_log->dropped();
    lbl_log_dropped->setText(
        dropped > 0 ? count_of(dropped, "oldest line dropped", "oldest lines dropped") : QString());
    lbl_log_dropped->setVisible(dropped > 0);
    const qint64 unseen = text_log->unseen();
    lbl_log_new->setText(unseen > 0 ? count_of(unseen, "new line", "new lines") : QString());
    lbl_log_new->setVisible(unseen > 0);
    btn_log_end->setVisible(!text_log->following());
    // Go to End unpauses too.
    if (check_log_pause->isChecked() != text_log->paused()) {
        // This sends toggled and so calls set_paused() again, but with the state the view already
        // has; it returns at once and the round ends there.
        check_log_pause->setChecked(text_log->paused());
    }
}

}  // namespace korvane
