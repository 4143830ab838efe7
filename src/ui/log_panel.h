#pragma once
// The Traffic Log tab: the view of the lines (text_log) and what goes with
// it: Clear Log, Save Log to File, Pause, Keep, what was dropped, and, while
// the view does not follow, how many lines came below it, with a button to
// the end.

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace korvane {

class LogView;
class ModbusLogger;

class LogPanel : public QWidget {
    Q_OBJECT
public:
    explicit LogPanel(QWidget* parent);
    ~LogPanel() override;

    LogView* view() const { return text_log; }
    ModbusLogger* logger() const { return logger_.get(); }
    // Keep, as the settings hold it.
    int keep() const;
    void set_keep(int lines);

signals:
    void clear_clicked();
    void save_clicked();

private:
    void show_counts();

    LogView* text_log = nullptr;
    QCheckBox* check_log_pause = nullptr;
    QSpinBox* spin_log_keep = nullptr;
    QLabel* lbl_log_dropped = nullptr;
    QLabel* lbl_log_new = nullptr;
    QPushButton* btn_log_end = nullptr;
    std::unique_ptr<ModbusLogger> logger_;
};

}  // namespace korvane
