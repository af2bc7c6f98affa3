// The statistics window opened by its Tools-menu command over a history of known content:
// its totals and lists, the range selector, the search, Copy and Export CSV.
#include "history/statistics_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <sstream>

#include "history/history_text.h"
#include "support/desktop_fixture.h"
#include "support/history_fixture.h"

namespace tattlo {
namespace {

using testing::Find;

class StatisticsWindowTest : public testing::DesktopFixture {
 protected:
  // The desktop with the known history, dated from now (the program's own clock), and the
  // statistics window opened by its command, its figures and first rows shown.
  void OpenWithKnownHistory() {
    StartDesktop(34);
    // When the desktop could not start, registries_ is unset and statistics_ stays null, so each
    // test returns at once.
    if (!registries_) return;
    // The still clock is set to now, floored to whole seconds, so the known reports fall into the
    // same ranges by the window's clock.
    clock_.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    history_ = std::make_unique<ReportHistory>(*contact_cache_, clock_);
    testing::RecordKnownReports(*history_, clock_);
    Trigger(window_.get(), "Statistics1");
    statistics_ = window_->Statistics();
    ASSERT_NE(statistics_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(statistics_));
    Settle();
  }
  void Settle() {
    // qWaitFor keeps Qt's event loop running, which is how the workers' results reach the window.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return !statistics_->Form().Counting() && !statistics_->Form().Fetching(); }));
  }
  std::string Text(const char* label) const {
    return Find<QLabel>(statistics_, label)->text().toStdString();
  }
  std::vector<std::string> ListItems(const char* list) const {
    std::vector<std::string> items;
    auto* tree = Find<QTreeWidget>(statistics_, list);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      // Each item becomes its first column, a space and its second, as in "ARIN 2".
      items.push_back(
          (tree->topLevelItem(i)->text(0) + " " + tree->topLevelItem(i)->text(1)).toStdString());
    }
    return items;
  }
  QTableView* Table() const { return Find<QTableView>(statistics_, "tblHistory"); }
  std::string Cell(int row, int column) const {
    return Table()->model()->index(row, column).data().toString().toStdString();
  }

  testing::StillClock clock_;
  std::unique_ptr<ReportHistory> history_;
  StatisticsWindow* statistics_ = nullptr;
};

TEST_F(StatisticsWindowTest, TheCommandShowsTheLast30DaysFiguresListsChartAndRows) {
  OpenWithKnownHistory();
  if (!statistics_) return;
  EXPECT_EQ(Find<QComboBox>(statistics_, "cboRange")->currentText(), "30 days");
  EXPECT_EQ(Text("lblReports"), "5");
  EXPECT_EQ(Text("lblAccepted"), "2");
  EXPECT_EQ(Text("lblHandedOver"), "1");
  EXPECT_EQ(Text("lblFailed"), "2");
  EXPECT_EQ(Text("lblRelays"), "5");
  EXPECT_FALSE(Find<QLabel>(statistics_, "lblCounting")->isVisible());
  EXPECT_EQ(ListItems("lstRegistries"), (std::vector<std::string>{"ARIN 2", "RIPE 2", "APNIC 1"}));
  EXPECT_EQ(ListItems("lstFailures"), (std::vector<std::string>{"421 4.7.0 1", "550 5.7.1 1"}));
  EXPECT_EQ(ListItems("lstDomains")[0], "net-a.example 2");

  // Drawn by the chart module: one bar a day, the failed ones stacked on the others.
  auto* view = qobject_cast<QChartView*>(Find<QWidget>(statistics_, "chtPerDay"));
  ASSERT_NE(view, nullptr) << Find<QWidget>(statistics_, "chtPerDay")->metaObject()->className();
  QChart* chart = view->chart();
  ASSERT_EQ(chart->series().size(), 1);
  EXPECT_EQ(chart->title(), "Reports per day");
  auto* bars = qobject_cast<QStackedBarSeries*>(chart->series()[0]);
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->count(), 2);
  // One bar a day for 30 days. Set 0 sums to 3 and set 1 to 2, which is the 30 days' 5 reports, 2
  // of them failed, stacked on the other 3.
  ASSERT_EQ(bars->barSets()[0]->count(), 30);
  EXPECT_EQ(bars->barSets()[0]->sum(), 3);
  EXPECT_EQ(bars->barSets()[1]->sum(), 2);

  ASSERT_EQ(Table()->model()->rowCount(), 5);
  EXPECT_EQ(Cell(0, 2), "192.0.2.10");
  // Column 1 is the outcome and column 2 the relay.
  EXPECT_EQ(Cell(1, 1), "failed");
  EXPECT_EQ(Cell(4, 2), "203.0.113.5");
}

TEST_F(StatisticsWindowTest, TheRangeSelectorCountsAnew) {
  OpenWithKnownHistory();
  if (!statistics_) return;
  auto* range = Find<QComboBox>(statistics_, "cboRange");
  const struct {
    const char* range;
    const char* reports;
    const char* relays;
    int rows;
  } cases[] = {{"7 days", "3", "3", 3}, {"All", "7", "7", 7}, {"30 days", "5", "5", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    range->setCurrentText(c.range);
    Settle();
    EXPECT_EQ(Text("lblReports"), c.reports);
    EXPECT_EQ(Text("lblRelays"), c.relays);
    EXPECT_EQ(Table()->model()->rowCount(), c.rows);
  }
}

TEST_F(StatisticsWindowTest, TheSearchFiltersTheTable) {
  OpenWithKnownHistory();
  if (!statistics_) return;
  auto* search = Find<QLineEdit>(statistics_, "edtSearch");
  QTest::keyClicks(search, "net-b");
  // Return searches at once. Further down, typing alone searches after a pause.
  QTest::keyClick(search, Qt::Key_Return);
  Settle();
  ASSERT_EQ(Table()->model()->rowCount(), 2);
  EXPECT_EQ(Cell(0, 2), "198.51.100.7");
  EXPECT_EQ(Cell(1, 2), "198.51.100.8");
  EXPECT_EQ(Text("lblReports"), "5");  // the figures stay those of the range
  // Typing alone searches once it pauses.
  search->clear();
  QTest::keyClicks(search, "192.0.2.11");
  // The form's Search takes the typed text only after the pause, so the wait ends once that
  // search's rows are in.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return statistics_->Form().Search() == "192.0.2.11" && !statistics_->Form().Fetching();
  }));
  ASSERT_EQ(Table()->model()->rowCount(), 1);
  EXPECT_EQ(Cell(0, 2), "192.0.2.11");
}

TEST_F(StatisticsWindowTest, CopyPutsTheSelectedRowsOnTheClipboard) {
  OpenWithKnownHistory();
  if (!statistics_) return;
  QApplication::clipboard()->clear();
  QTest::mouseClick(Find<QPushButton>(statistics_, "btnCopy"), Qt::LeftButton);
  // With nothing selected, Copy only says so in the status line.
  EXPECT_EQ(statistics_->StatusText(), "Select the reports to copy.");

  // Row 2 is selected before row 0. The copy must still follow the table's order.
  Table()->selectRow(2);
  Table()->selectionModel()->select(Table()->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::mouseClick(Find<QPushButton>(statistics_, "btnCopy"), Qt::LeftButton);
  const QMimeData* copied = QApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  // In the table's order, whatever the order of selecting.
  const std::vector<HistoryEntry> rows = history_->Entries({});
  // Entries with an empty query lists newest first like the table, so its rows 0 and 2 are the
  // table's rows 0 and 2.
  const CopiedRows expected = CopyRows({&rows[0], &rows[2]});
  EXPECT_EQ(copied->text().toStdString(), expected.text);
  // The rows go on the clipboard twice: as plain text and, under "text/csv", as CSV.
  EXPECT_EQ(copied->data("text/csv").toStdString(), expected.csv);
  EXPECT_NE(expected.text.find("192.0.2.10"), std::string::npos);
  EXPECT_NE(expected.text.find("198.51.100.7"), std::string::npos);
  EXPECT_EQ(statistics_->StatusText(), "2 reports copied.");
}

TEST_F(StatisticsWindowTest, ExportCsvWritesTheChosenFile) {
  OpenWithKnownHistory();
  if (!statistics_) return;
  Find<QComboBox>(statistics_, "cboRange")->setCurrentText("All");
  Settle();
  const std::string path = current_.File("reports.csv");
  // Answers the save dialog by typing the path into its fileNameEdit field and accepting, so no
  // one has to click.
  testing::AnswerNextDialog([&](QWidget* dialog) {
    auto* picker = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(picker, nullptr);
    picker->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
    QMetaObject::invokeMethod(picker, "accept", Qt::DirectConnection);
  });
  QTest::mouseClick(Find<QPushButton>(statistics_, "btnExportCsv"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !statistics_->Form().Exporting(); }));
  EXPECT_EQ(statistics_->StatusText(), "Exported 7 reports to " + path + ".");
  std::ostringstream expected;
  auto writer = MakeHistoryWriter(HistoryFormat::kCsv, expected);
  // The range is All, so the file must hold all seven known reports.
  for (const HistoryEntry& row : history_->Entries({})) writer->Write(row);
  writer->Finish();
  EXPECT_EQ(current_.Read("reports.csv"), expected.str());
}

// Closed, the window goes once its readers are done and remembers its place; the command
// opens a fresh one.
TEST_F(StatisticsWindowTest, ClosedItGoesAndTheCommandOpensItAgain) {
  OpenWithKnownHistory();
  if (!statistics_) return;
  QPointer<StatisticsWindow> first = statistics_;
  statistics_->close();
  // The main window forgets the window as soon as it closes. The object itself is deleted later,
  // once its readers are done, which the QPointer shows by turning null.
  EXPECT_EQ(window_->Statistics(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
  // Closing writes the window's place under a [StatisticsWindow] section.
  EXPECT_NE(user_.Read("Tattlo/Windows.ini").find("[StatisticsWindow]"), std::string::npos);
  // The command then opens a new window that counts the 30 days afresh.
  Trigger(window_.get(), "Statistics1");
  statistics_ = window_->Statistics();
  ASSERT_NE(statistics_, nullptr);
  Settle();
  EXPECT_EQ(Text("lblReports"), "5");
}

}  // namespace
}  // namespace tattlo
