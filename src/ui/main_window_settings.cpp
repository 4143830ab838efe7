// The choices that survive between runs.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryFile>

#include "ui/chart_panel.h"
#include "ui/log_panel.h"
#include "ui/main_window.h"

namespace korvane {
namespace {

// A stored integer, or its decimal text as an INI store gives it back.
std::optional<int> stored_int(const QSettings& store, const QString& key, int fallback) {
    const QVariant value = store.value(key, fallback);
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<int>(std::clamp<qlonglong>(number, INT_MIN, INT_MAX));
}

void restore_spin(const QSettings& store, const QString& key, QSpinBox* spin) {
    if (const auto value = stored_int(store, key, spin->value())) {
        spin->setValue(std::clamp(*value, spin->minimum(), spin->maximum()));
    }
}

// Makes the entry with exactly this text current; with none, the selection stays.
// Whether the combo lists `text` (and shows it now).
bool select_exactly(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        combo->setCurrentIndex(index);
    }
    return index >= 0;
}

void restore_text(const QSettings& store, const QString& key, QComboBox* combo,
                  const QString& fallback) {
    select_exactly(combo, store.value(key, fallback).toString());
}

// Why the store could not write its file. QSettings says only that it could
// not; a trial file in the same folder meets the system's own reason (a full
// disk, a folder that is a file, no permission).
QString why_not_saved(const QSettings& store) {
    if (store.status() == QSettings::FormatError) {
        return QStringLiteral("the file is not in the settings' format");
    }
    const QFileInfo file(store.fileName());
    if (!file.isAbsolute()) {
        return QStringLiteral("the system refused to write them");  // the registry
    }
    QDir().mkpath(file.path());
    QTemporaryFile trial(QDir(file.path()).filePath(QStringLiteral("korvane-XXXXXX.tmp")));
    if (!trial.open()) {
        return trial.errorString();
    }
    // As much as the settings take, a few times over.
    const QByteArray bytes(16 * 1024, ' ');
    if (trial.write(bytes) != bytes.size() || !trial.flush()) {
        return trial.errorString();
    }
    return QStringLiteral("the system refused to write them");
}

}  // namespace

std::optional<QString> ModbusMasterApp::save_settings() {
    QSettings store(QStringLiteral("Ostrevan"), QStringLiteral("Korvane"));
    store.setValue(QStringLiteral("protocol"), combo_protocol->currentText());
    store.setValue(QStringLiteral("port"), combo_ports->currentText());
    store.setValue(QStringLiteral("baud"), combo_baud->currentText());
    store.setValue(QStringLiteral("ip"), line_ip->text());
    store.setValue(QStringLiteral("tcp_port"), spin_tcp_port->value());
    store.setValue(QStringLiteral("slave"), spin_slave->value());
    store.setValue(QStringLiteral("scan"), spin_scan->value());
    store.setValue(QStringLiteral("reg_start"), spin_reg_start->value());
    store.setValue(QStringLiteral("qty"), spin_qty->value());
    store.setValue(QStringLiteral("command"), combo_command->currentIndex());
    store.setValue(QStringLiteral("format"), combo_format->currentText());
    store.setValue(QStringLiteral("order"), combo_order->currentText());
    store.setValue(QStringLiteral("timeout"), spin_timeout->value());
    store.setValue(QStringLiteral("chart_span"), chart_panel->span_text());
    store.setValue(QStringLiteral("log_keep"), log_panel->keep());
    store.sync();
    if (store.status() == QSettings::NoError) {
        return std::nullopt;
    }
    return QStringLiteral("The settings could not be saved to %1: %2")
        .arg(QDir::toNativeSeparators(store.fileName()), why_not_saved(store));
}

void ModbusMasterApp::load_settings() {
    const QSettings store(QStringLiteral("Ostrevan"), QStringLiteral("Korvane"));
    restore_text(store, QStringLiteral("protocol"), combo_protocol, QStringLiteral("Modbus RTU"));
    saved_port_ = store.value(QStringLiteral("port"), QString()).toString();
    select_saved_port();
    restore_text(store, QStringLiteral("baud"), combo_baud, QStringLiteral("9600"));
    line_ip->setText(store.value(QStringLiteral("ip"), QStringLiteral("127.0.0.1")).toString());
    restore_spin(store, QStringLiteral("tcp_port"), spin_tcp_port);
    restore_spin(store, QStringLiteral("slave"), spin_slave);
    restore_spin(store, QStringLiteral("scan"), spin_scan);
    restore_spin(store, QStringLiteral("reg_start"), spin_reg_start);
    restore_spin(store, QStringLiteral("qty"), spin_qty);
    // An index that is no entry leaves the command as it was built.
    if (const auto command = stored_int(store, QStringLiteral("command"), 0)) {
        if (*command >= 0 && *command < combo_command->count()) {
            combo_command->setCurrentIndex(*command);
        }
    }
    // A name this version does not know leaves "Unsigned" and "ABCD".
    restore_text(store, QStringLiteral("format"), combo_format, QStringLiteral("Unsigned"));
    restore_text(store, QStringLiteral("order"), combo_order, QStringLiteral("ABCD"));
    restore_spin(store, QStringLiteral("timeout"), spin_timeout);
    chart_panel->set_span_text(
        store.value(QStringLiteral("chart_span"), chart_panel->span_text()).toString());
    if (const auto keep = stored_int(store, QStringLiteral("log_keep"), log_panel->keep())) {
        log_panel->set_keep(*keep);
    }
}

void ModbusMasterApp::select_saved_port() {
    // A path typed in (a pty pair in one's own folder) comes back while it is there.
    if (!select_exactly(combo_ports, saved_port_) && !saved_port_.isEmpty() &&
        QFileInfo::exists(saved_port_)) {
        combo_ports->setEditText(saved_port_);
    }
}

}  // namespace korvane
