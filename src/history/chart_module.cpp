// The chart module: the only code of the program that links Qt Charts.
#include "history/chart_module.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <algorithm>
#include <exception>
#include <type_traits>

namespace {

// Bars beyond this count get upright labels.
constexpr int kMostLevelLabels = 8;

// Converts from the local 8-bit encoding to Qt's string type.
QString ToText(const std::string& text) { return QString::fromLocal8Bit(text); }

}  // namespace

// Exported with C linkage and default visibility, so the loader can find it by its plain name.
extern "C" __attribute__((visibility("default"))) QWidget* TattloMakeChart(QWidget* parent,
                                                                           std::string& error) {
  // No exception crosses the module's border.
  try {
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(2, 2, 2, 2));
    // The view takes the chart, and `parent` takes the view, so neither is freed here.
    auto* view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    return view;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown error in the chart";
  }
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void TattloShowChart(
    QWidget* view, const std::vector<tattlo::ChartBar>& bars, const std::string& title) {
  // A widget that is no chart view is ignored.
  auto* chart_view = qobject_cast<QChartView*>(view);
  if (!chart_view) return;
  QChart* chart = chart_view->chart();
  // Each call draws from scratch. removeAxis only detaches an axis, so each one is deleted here.
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
  auto* sent = new QBarSet("Sent");
  sent->setColor(QColor(0x3b, 0x78, 0xb8));
  auto* failed = new QBarSet("Failed");
  failed->setColor(QColor(0xd0, 0x4a, 0x3a));
  QStringList labels;
  std::int64_t highest = 0;
  for (const tattlo::ChartBar& bar : bars) {
    *sent << static_cast<qreal>(bar.other);
    *failed << static_cast<qreal>(bar.failed);
    // Days as MM-DD, months as YYYY-MM.
    labels << ToText(bar.label.size() == 10 ? bar.label.substr(5) : bar.label);
    // The tallest stack sets the top of the count axis.
    highest = std::max(highest, bar.other + bar.failed);
  }
  auto* series = new QStackedBarSeries;
  series->append(sent);
  series->append(failed);
  series->setBarWidth(0.8);
  chart->addSeries(series);
  chart->setTitle(ToText(title));

  auto* days = new QBarCategoryAxis;
  days->append(labels);
  // More than eight bars turns the labels upright so they do not overlap.
  if (labels.size() > kMostLevelLabels) days->setLabelsAngle(-90);
  days->setTruncateLabels(false);  // a label cut to "..." says nothing
  QFont small = days->labelsFont();
  // Two points smaller than the default, but never below 6 points.
  small.setPointSizeF(std::max<qreal>(small.pointSizeF() - 2, 6));
  days->setLabelsFont(small);
  chart->addAxis(days, Qt::AlignBottom);
  series->attachAxis(days);
  auto* counts = new QValueAxis;
  counts->setLabelFormat("%d");
  // The range is at least 0 to 4, so a chart with no reports still has steps. For example, a
  // highest stack of 2 gives 0..4 before applyNiceNumbers rounds the ends.
  counts->setRange(0, static_cast<qreal>(std::max<std::int64_t>(highest, 4)));
  counts->applyNiceNumbers();
  counts->setLabelsFont(small);
  chart->addAxis(counts, Qt::AlignLeft);
  series->attachAxis(counts);
}

// The loader checks the entries' types against these.
static_assert(std::is_same_v<decltype(&TattloMakeChart), tattlo::MakeChartFunction>);
static_assert(std::is_same_v<decltype(&TattloShowChart), tattlo::ShowChartFunction>);
