// The entry points of the chart module. Qt Charts (and the OpenGL libraries it links) is
// loaded with the module when the statistics window first opens, so the program's start
// does not pay for it.
#pragma once

#include <string>
#include <vector>

#include "history/statistics_form.h"

class QWidget;

namespace tattlo {

// The module's file name and the names of its entry points.
inline constexpr char kChartModuleName[] = "tattlo_chart";
inline constexpr char kMakeChartEntry[] = "TattloMakeChart";
inline constexpr char kShowChartEntry[] = "TattloShowChart";

// Makes the chart view, a child of `parent`; nullptr with `error` set when it fails.
using MakeChartFunction = QWidget* (*)(QWidget* parent, std::string& error);
// Draws the bars (the reports that did not fail and, stacked on them, the failed ones)
// under `title` on a view that MakeChart made.
using ShowChartFunction = void (*)(QWidget* chart, const std::vector<ChartBar>& bars,
                                   const std::string& title);

}  // namespace tattlo
