// The statistics window: what was reported, where and how it went, over a chosen range; the
// logic lives in StatisticsForm.
#pragma once

#include <QMainWindow>
#include <memory>

#include "qt/deferred_delete.h"
#include "history/chart_module.h"
#include "history/statistics_form.h"
#include "ui/text_outputs.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTimer;
class QTreeWidget;

namespace tattlo {

class HistoryTableModel;

class StatisticsWindow : public QMainWindow, public StatisticsView, public StatusLine {
  Q_OBJECT

 public:
  // `files` outlive the window.
  explicit StatisticsWindow(HistoryFiles files, QWidget* parent = nullptr);
  ~StatisticsWindow() override;

  StatisticsForm& Form() { return *form_; }
  // Closed by the user while a worker still read: hidden, and destroyed once it is done.
  bool ClosePending() const { return deferred_delete_.Pending(); }
  // Opened again before it was destroyed: it stays, and counts anew.
  void CancelClose();

  // StatisticsView
  void ShowCounting(StatisticsRange range) override;
  void ShowStatistics(const HistoryStats& stats) override;
  void RowsReset() override;
  void RowsAppended(std::size_t first, std::size_t count) override;

  // StatusLine
  void SetStatus(const std::string& text) override;
  std::string StatusText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  QWidget* CreateFigures();
  QWidget* CreateTablePart();
  void ShowChart(const HistoryStats& stats);
  void CopySelectedRows();
  void ExportCsv();

  // The form as the table's model reaches it; null while the window goes.
  StatisticsForm* form_pointer_ = nullptr;
  std::unique_ptr<HistoryTableModel> model_;
  std::unique_ptr<StatisticsForm> form_;
  bool shown_ = false;
  DeferredDelete deferred_delete_{*this, [this] { return form_->Busy(); }};
  QTimer* search_timer_ = nullptr;

  QComboBox* range_box_ = nullptr;
  QLabel* counting_label_ = nullptr;
  QLabel* period_label_ = nullptr;
  QLabel* totals_[5] = {};
  // The chart module's view, or a line saying why there is none.
  QWidget* chart_ = nullptr;
  ShowChartFunction show_chart_ = nullptr;
  QTreeWidget* lists_[4] = {};
  QLineEdit* search_edit_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* status_label_ = nullptr;
};

}  // namespace tattlo
