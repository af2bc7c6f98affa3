// The statistics window: the range and its totals on top, the chart of reports per day beside
// the top lists, and the history table with its search, Copy and Export below.
#include "history/statistics_window.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "browser/qt_web_launcher.h"
#include "qt/file_dialogs.h"
#include "qt/qt_platform.h"
#include "qt/screen_fit.h"
#include "qt/window_place.h"
#include "history/chart_module.h"

namespace tattlo {

namespace {

// The size the constructor asks for; FitOnScreen shrinks it to the screen before the saved window
// place is restored over it.
constexpr QSize kWindowSize(960, 680);
// The section of the per-user file of window places.
constexpr char kWindowPlaceName[] = "StatisticsWindow";
// How often a window closed during a read looks whether the read has ended.
// Typing in the search field searches once the typing pauses.
constexpr int kSearchDelayMs = 250;

// Ties a total's label to the HistoryStats member it shows. CreateControls makes one bold label
// per entry in totals_, and ShowStatistics writes stats.*value into the label with the same index,
// so the two loops stay matched only while both walk kTotals in the same order.
struct TotalField {
  const char* object_name;
  const char* caption;
  std::int64_t HistoryStats::*value;
};
// The order here is the order on screen. Both loops index totals_, which has five slots, by i up
// to std::size(kTotals), so the two sizes must stay equal.
constexpr TotalField kTotals[] = {
    {"lblReports", "Reports", &HistoryStats::reports},
    {"lblAccepted", "Accepted", &HistoryStats::accepted},
    {"lblHandedOver", "Handed over", &HistoryStats::handed_over},
    {"lblFailed", "Failed", &HistoryStats::failed},
    {"lblRelays", "Relays", &HistoryStats::relays},
};

// The same pairing for the four top lists. Each entry names a vector of CountedName in
// HistoryStats, and it is shown in the QTreeWidget at the same index in lists_, which has four
// slots.
struct ListField {
  const char* object_name;
  const char* title;
  std::vector<CountedName> HistoryStats::*names;
};
// CreateFigures lays these out two per row: entry i goes to grid row i / 2 and column i % 2. For
// example, "Registries" (index 2) lands at row 1, column 0.
constexpr ListField kLists[] = {
    {"lstNetworks", "Top networks (relay prefix)", &HistoryStats::top_prefixes},
    {"lstDomains", "Top recipient domains", &HistoryStats::top_domains},
    {"lstRegistries", "Registries", &HistoryStats::registries},
    {"lstFailures", "Failures by reason", &HistoryStats::failure_reasons},
};

// The chart module's entry points, loaded when the first statistics window opens; the
// module stays loaded for the rest of the program.
struct ChartModule {
  // Both pointers are set only together. A module that loads without both entries leaves both of
  // them null.
  MakeChartFunction make = nullptr;
  ShowChartFunction show = nullptr;
  std::string error;  // why it could not be loaded, one line per place looked at
};

// The lambda runs once, on the first call. Later calls return the same result, so a failed load is
// not tried again. Each default folder is tried in turn, and the first library that loads and
// resolves both entries wins. Each folder that fails adds "\n" and its error text, so the message
// gets one line per folder after its heading.
const ChartModule& LoadChartModule() {
  static const ChartModule module = [] {
    ChartModule loaded;
    QString errors;
    for (const QString& folder : QtWebLauncher::DefaultModuleFolders()) {
      QLibrary library(folder + "/" + kChartModuleName);
      // Keeps the library mapped after `library` goes out of scope, so the function pointers kept
      // in the static stay callable.
      library.setLoadHints(QLibrary::PreventUnloadHint);
      if (library.load()) {
        loaded.make = reinterpret_cast<MakeChartFunction>(library.resolve(kMakeChartEntry));
        loaded.show = reinterpret_cast<ShowChartFunction>(library.resolve(kShowChartEntry));
        if (loaded.make && loaded.show) return loaded;
        loaded.make = nullptr;
        loaded.show = nullptr;
      }
      // Reached both when the load fails and when the library loads but lacks an entry; in the
      // second case errorString tells of the failed resolve.
      errors += "\n" + library.errorString();
    }
    loaded.error = "the chart module could not be loaded:" + FromQ(errors);
    return loaded;
  }();
  return module;
}

}  // namespace

// The history table over the form's rows; scrolling to the end fetches the next page.
class HistoryTableModel : public QAbstractTableModel {
 public:
  // Holds a reference to the window's form_pointer_, not a copy of its value. The model is built
  // while that pointer is still null, and it sees the form once the constructor stores it. It
  // stops reaching the form when the destructor sets the pointer to null.
  explicit HistoryTableModel(StatisticsForm*& form) : form_(form) {}

  // The count is shown_, not the size of Rows(): the view learns of rows only through Reset and
  // Append.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(shown_);
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : kHistoryColumns;
  }
  // Rows() is checked on its own because it may hold fewer rows than the view was told of. Display
  // and tooltip give the same text, so a cut-off cell can be read in full from its tooltip.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!form_ || !index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= form_->Rows().size()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
      return ToQ(HistoryCell(form_->Rows()[row], index.column()));
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kHistoryColumns) {
      return QString(kHistoryColumnNames[section]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  // The view asks this when it nears the last row. New rows reach the view only through Append,
  // which RowsAppended calls.
  bool canFetchMore(const QModelIndex& parent) const override {
    return !parent.isValid() && form_ && form_->CanFetchMore();
  }
  void fetchMore(const QModelIndex& parent) override {
    if (!parent.isValid() && form_) form_->FetchMore();
  }

  void Reset() {
    beginResetModel();
    shown_ = 0;
    endResetModel();
  }
  // Adds rows first through first + count - 1, and shown_ becomes first + count. For example,
  // first 100 and count 50 insert rows 100 to 149 and leave shown_ at 150. A count of zero returns
  // early, because it would give beginInsertRows a last row before its first.
  void Append(std::size_t first, std::size_t count) {
    if (count == 0) return;
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
    shown_ = first + count;
    endInsertRows();
  }

 private:
  StatisticsForm*& form_;
  std::size_t shown_ = 0;  // the rows the view knows of
};

// The model is built first, on form_pointer_, which is filled in once the form exists. The
// controls come after the form, because their handlers call form_. Each worker gets `files` by
// value and a post function that moves its results onto this window's thread.
StatisticsWindow::StatisticsWindow(HistoryFiles files, QWidget* parent) : QMainWindow(parent) {
  setObjectName("frmStatistics");
  setWindowTitle("Statistics");
  setFont(QFont("Arial", 8));
  model_ = std::make_unique<HistoryTableModel>(form_pointer_);
  auto make_worker = [this, files](std::function<void()> job_done) {
    // Results come back through this window's event loop; a result posted after the
    // window went is dropped with it.
    auto post = [this](std::function<void()> call) {
      // Queued with `this` as context: the call runs later in the window's event loop, whatever
      // thread posts it. Qt discards the call if the window is destroyed first.
      QMetaObject::invokeMethod(
          this, [this, call = std::move(call)] { RunGuarded(this, call); }, Qt::QueuedConnection);
    };
    return std::make_unique<HistoryWorker>(files, post, std::move(job_done));
  };
  // The window serves the form twice, as its StatisticsView and as its StatusLine.
  form_ = std::make_unique<StatisticsForm>(make_worker, *this, *this);
  form_pointer_ = form_.get();
  CreateControls();
  resize(FitOnScreen(this, kWindowSize));
  RestoreWindowPlace(this, kWindowPlaceName);
}

// table_ is a child widget and outlives these members. Detaching the model first keeps the view
// from reaching it once model_ is gone. Nulling form_pointer_ makes the model answer empty while
// the form is destroyed.
StatisticsWindow::~StatisticsWindow() {
  table_->setModel(nullptr);
  form_pointer_ = nullptr;
  form_.reset();  // waits for a read on its way
}

void StatisticsWindow::CreateControls() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(6, 6, 6, 6);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Range:", central));
  range_box_ = new QComboBox(central);
  range_box_->setObjectName("cboRange");
  for (const char* name : kStatisticsRangeNames) range_box_->addItem(name);
  // Set before the connect, so the default range does not start a SetRange. The index equals the
  // enum value because the items follow kStatisticsRangeNames.
  range_box_->setCurrentIndex(static_cast<int>(kDefaultStatisticsRange));
  connect(range_box_, &QComboBox::currentIndexChanged, this, [this](int index) {
    RunGuarded(this, [this, index] { form_->SetRange(static_cast<StatisticsRange>(index)); });
  });
  top->addWidget(range_box_);
  period_label_ = new QLabel(central);
  period_label_->setObjectName("lblPeriod");
  top->addWidget(period_label_);
  counting_label_ = new QLabel(kTextCounting, central);
  counting_label_->setObjectName("lblCounting");
  counting_label_->hide();
  top->addWidget(counting_label_);
  top->addStretch(1);
  column->addLayout(top);

  auto* totals = new QHBoxLayout;
  for (std::size_t i = 0; i < std::size(kTotals); ++i) {
    totals->addWidget(new QLabel(QString(kTotals[i].caption) + ":", central));
    // "-" stands until the first ShowStatistics writes a number.
    totals_[i] = new QLabel("-", central);
    totals_[i]->setObjectName(kTotals[i].object_name);
    QFont bold = totals_[i]->font();
    bold.setBold(true);
    totals_[i]->setFont(bold);
    totals->addWidget(totals_[i]);
    totals->addSpacing(12);
  }
  totals->addStretch(1);
  column->addLayout(totals);

  auto* split = new QSplitter(Qt::Vertical, central);
  split->setObjectName("splStatistics");
  // Neither the figures nor the table can be dragged down to nothing; each starts with an equal
  // share of the height.
  split->setChildrenCollapsible(false);
  split->addWidget(CreateFigures());
  split->addWidget(CreateTablePart());
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  column->addWidget(split, 1);
  // On a small screen or at a large scale factor the window opens no larger than the screen
  // and its parts scroll.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("scrStatistics");
  scroll->setFrameShape(QFrame::NoFrame);
  // The central widget fills the viewport while there is room. Scroll bars appear only when the
  // viewport is smaller than the layouts' minimum sizes.
  scroll->setWidgetResizable(true);
  scroll->setWidget(central);
  setCentralWidget(scroll);

  status_label_ = new QLabel;
  status_label_->setObjectName("StatusBar1");
  statusBar()->addWidget(status_label_, 1);

  auto* escape = new QAction(this);
  escape->setObjectName("CloseOnEscape");
  escape->setShortcut(Qt::Key_Escape);
  escape->setShortcutContext(Qt::WindowShortcut);
  // Goes through closeEvent, so Escape hides the window just as the close button does.
  connect(escape, &QAction::triggered, this, &QWidget::close);
  addAction(escape);
  // The history as it is now: reports sent since the window opened are counted too.
  auto* refresh = new QAction(this);
  refresh->setObjectName("Refresh");
  refresh->setShortcut(QKeySequence::Refresh);
  refresh->setShortcutContext(Qt::WindowShortcut);
  connect(refresh, &QAction::triggered, this,
          [this] { RunGuarded(this, [this] { form_->Refresh(); }); });
  addAction(refresh);
}

QWidget* StatisticsWindow::CreateFigures() {
  auto* figures = new QWidget;
  auto* row = new QHBoxLayout(figures);
  row->setContentsMargins(0, 0, 0, 0);

  std::string error;
  const ChartModule& module = LoadChartModule();
  // make may return null and fill `error`. The message below joins module.error, which is empty
  // when the module loaded, with make's own error, which stays empty when make was never called.
  if (module.make) chart_ = module.make(figures, error);
  if (chart_) {
    // show_chart_ is set only when chart_ is the module's own view, so ShowChart never hands the
    // fallback label to the module.
    show_chart_ = module.show;
  } else {
    // The figures and the table serve without the chart.
    auto* missing = new QLabel(ToQ("The chart cannot be shown: " + module.error + error), figures);
    missing->setWordWrap(true);
    missing->setAlignment(Qt::AlignCenter);
    chart_ = missing;
  }
  chart_->setObjectName("chtPerDay");
  chart_->setMinimumSize(240, 150);
  row->addWidget(chart_, 3);

  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  for (std::size_t i = 0; i < std::size(kLists); ++i) {
    auto* box = new QGroupBox(kLists[i].title, figures);
    auto* inside = new QVBoxLayout(box);
    inside->setContentsMargins(2, 2, 2, 2);
    auto* list = new QTreeWidget(box);
    list->setObjectName(kLists[i].object_name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setHeaderLabels({"Name", "Reports"});
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list->setMinimumSize(120, 60);
    inside->addWidget(list);
    lists_[i] = list;
    grid->addWidget(box, static_cast<int>(i / 2), static_cast<int>(i % 2));
  }
  row->addLayout(grid, 2);
  return figures;
}

QWidget* StatisticsWindow::CreateTablePart() {
  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);

  auto* bar = new QHBoxLayout;
  search_edit_ = new QLineEdit(part);
  search_edit_->setObjectName("edtSearch");
  search_edit_->setPlaceholderText("Search address, recipient or subject");
  search_edit_->setClearButtonEnabled(true);
  bar->addWidget(search_edit_, 1);
  // A single shot that each edit restarts: the search runs 250 ms after the last keystroke. Typing
  // "spam" at 100 ms per key searches once, 250 ms after the "m".
  search_timer_ = new QTimer(this);
  search_timer_->setSingleShot(true);
  search_timer_->setInterval(kSearchDelayMs);
  // The timer is stopped first, so pressing Enter does not also get a later timed search for the
  // same text.
  auto search = [this] {
    search_timer_->stop();
    RunGuarded(this, [this] { form_->SetSearch(FromQ(search_edit_->text())); });
  };
  connect(search_timer_, &QTimer::timeout, this, search);
  connect(search_edit_, &QLineEdit::textEdited, search_timer_, qOverload<>(&QTimer::start));
  connect(search_edit_, &QLineEdit::returnPressed, this, search);
  // The clear button changes the text without an edit.
  connect(search_edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.isEmpty()) search_timer_->start();
  });

  auto* copy = new QPushButton("&Copy", part);
  copy->setObjectName("btnCopy");
  connect(copy, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { CopySelectedRows(); }); });
  bar->addWidget(copy);
  auto* export_csv = new QPushButton("&Export CSV...", part);
  export_csv->setObjectName("btnExportCsv");
  connect(export_csv, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { ExportCsv(); }); });
  bar->addWidget(export_csv);
  column->addLayout(bar);

  table_ = new QTableView(part);
  table_->setObjectName("tblHistory");
  table_->setModel(model_.get());
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  table_->horizontalHeader()->setStretchLastSection(true);
  // An array of kHistoryColumns widths, filled in column order by the eight values given. The last
  // column stretches to the table's width anyway.
  const int widths[kHistoryColumns] = {120, 80, 110, 60, 180, 200, 200, 100};
  for (int i = 0; i < kHistoryColumns; ++i) table_->setColumnWidth(i, widths[i]);
  table_->setMinimumHeight(100);
  auto* copy_keys = new QAction(table_);
  copy_keys->setShortcut(QKeySequence::Copy);
  // Only while the table has focus, so Ctrl+C in the search field still copies its own text.
  copy_keys->setShortcutContext(Qt::WidgetShortcut);
  connect(copy_keys, &QAction::triggered, this,
          [this] { RunGuarded(this, [this] { CopySelectedRows(); }); });
  table_->addAction(copy_keys);
  column->addWidget(table_, 1);
  return part;
}

void StatisticsWindow::ShowCounting(StatisticsRange) { counting_label_->show(); }

// Hides the counting line, then fills the period, totals and lists from stats. substr(0, 10) keeps
// the leading ten characters of each date-time text. Each list is cleared and refilled in the
// order of its vector.
void StatisticsWindow::ShowStatistics(const HistoryStats& stats) {
  counting_label_->hide();
  // The range ends before `to`, at the end of its last day.
  period_label_->setText(ToQ("from " + UtcDateTimeText(stats.from).substr(0, 10) + " to " +
                             UtcDateTimeText(stats.to - 1).substr(0, 10) + " (UTC)"));
  for (std::size_t i = 0; i < std::size(kTotals); ++i) {
    totals_[i]->setText(QString::number(stats.*kTotals[i].value));
  }
  for (std::size_t i = 0; i < std::size(kLists); ++i) {
    QTreeWidget* list = lists_[i];
    list->clear();
    for (const CountedName& name : stats.*kLists[i].names) {
      auto* item = new QTreeWidgetItem(list, {ToQ(name.name), QString::number(name.count)});
      item->setToolTip(0, ToQ(name.name));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  ShowChart(stats);
}

void StatisticsWindow::ShowChart(const HistoryStats& stats) {
  // Does nothing when no chart module could be loaded; the label that replaces the chart keeps its
  // message.
  if (show_chart_) show_chart_(chart_, ChartBars(stats), ChartTitle(stats));
}

void StatisticsWindow::RowsReset() { model_->Reset(); }

void StatisticsWindow::RowsAppended(std::size_t first, std::size_t count) {
  model_->Append(first, count);
}

void StatisticsWindow::CopySelectedRows() {
  // selectedRows comes in the order the rows were selected; sorting restores table order for the
  // copy. Rows the form no longer holds are skipped.
  QModelIndexList selected = table_->selectionModel()->selectedRows();
  std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<const HistoryEntry*> rows;
  for (const QModelIndex& index : selected) {
    const auto row = static_cast<std::size_t>(index.row());
    if (row < form_->Rows().size()) rows.push_back(&form_->Rows()[row]);
  }
  if (rows.empty()) {
    SetStatus("Select the reports to copy.");
    return;
  }
  const CopiedRows copied = CopyRows(rows);
  auto* data = new QMimeData;
  data->setText(ToQ(copied.text));
  data->setData("text/csv", QByteArray::fromStdString(copied.csv));
  // The clipboard takes ownership of `data`. It offers plain text and a "text/csv" form of the
  // same rows.
  QApplication::clipboard()->setMimeData(data);
  // For example, "1 report copied." or "3 reports copied.".
  SetStatus(std::to_string(rows.size()) + (rows.size() == 1 ? " report" : " reports") + " copied.");
}

void StatisticsWindow::ExportCsv() {
  const auto path =
      ChooseFileToSave(this, "Export CSV", "history.csv", "CSV files (*.csv);;All files (*)");
  // A cancelled dialog gives no path and exports nothing; the form does the writing.
  if (!path) return;
  form_->ExportCsv(*path);
}

void StatisticsWindow::SetStatus(const std::string& text) { status_label_->setText(ToQ(text)); }
std::string StatisticsWindow::StatusText() const { return FromQ(status_label_->text()); }

void StatisticsWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The frame is known once the window is up: it too must lie on the screen.
  QTimer::singleShot(0, this, [this] { KeepWindowOnScreen(this); });
  // Only the first show refreshes. Showing a hidden window again does not, while CancelClose
  // refreshes by itself.
  if (shown_) return;
  shown_ = true;
  RunGuarded(this, [this] { form_->Refresh(); });
}

void StatisticsWindow::closeEvent(QCloseEvent* event) {
  // Qt neither closes nor deletes the window itself. Its place is saved only while visible, so
  // closing a window that is already hidden keeps the saved place. The form is stopped before the
  // deferred delete is requested; that request waits while form_->Busy() holds.
  event->ignore();  // destroyed below, once no worker reads for it
  if (isVisible()) SaveWindowPlace(this, kWindowPlaceName);
  hide();
  form_->Stop();
  deferred_delete_.Request();
}

void StatisticsWindow::CancelClose() {
  // Without a pending delete the window is open, and nothing is cancelled or counted again.
  if (!deferred_delete_.Pending()) return;
  deferred_delete_.Cancel();
  form_->Refresh();
}

}  // namespace tattlo
