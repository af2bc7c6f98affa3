// The about box and its licence window.
#include "browser/about_box.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "browser/qt_web_launcher.h"
#include "browser/url_launcher.h"
#include "qt/qt_platform.h"
#include "qt/screen_fit.h"

namespace tattlo {

namespace {

constexpr char kAboutTitle[] = "About Tattlo";
constexpr char kSummary[] =
    "Reports spam and virus mail to the people who answer for the network it came from.";
constexpr char kCopyright[] = "Copyright 2026 The Tattlo developers.";
constexpr char kLicence[] =
    "Tattlo is free software under the GNU General Public License, version 3 or (at your "
    "option) any later version (GPL-3.0-or-later). It comes with no warranty.";
constexpr char kLicenceButton[] = "&Licence";
constexpr char kLicenceTitle[] = "Tattlo licence: GNU General Public License";
// Shown in place of the file's text when no licence path is found or the file cannot be opened.
constexpr char kLicenceMissing[] =
    "The licence text is not installed on this computer. It is the GNU General Public License, "
    "version 3: https://www.gnu.org/licenses/gpl-3.0.html";

// The licence text in a window of its own, over the about box.
void ShowLicence(QWidget* parent) {
  // The window lives on the stack; the layout, text and buttons are its children and go with it
  // when it closes.
  QDialog window(parent);
  window.setObjectName("LicenceWindow");
  window.setWindowTitle(kLicenceTitle);
  auto* layout = new QVBoxLayout(&window);
  auto* text = new QPlainTextEdit(&window);
  text->setObjectName("LicenceText");
  text->setReadOnly(true);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The path is looked for from the running executable's folder; an empty path skips the file.
  const std::string path = LicenceFilePath(FromQ(QCoreApplication::applicationDirPath()));
  QFile file(ToQ(path));
  text->setPlainText(!path.empty() && file.open(QIODevice::ReadOnly)
                         ? QString::fromUtf8(file.readAll())
                         : QString(kLicenceMissing));
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &window);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &window, &QDialog::reject);
  layout->addWidget(buttons);
  // Wide enough for the licence's lines of up to 80 characters.
  const int width = text->fontMetrics().horizontalAdvance(QString(82, 'M'));
  window.resize(FitOnScreen(&window, QSize(width, width * 3 / 4)));
  // Modal over the about box; the click that opened it returns only after it closes.
  window.exec();
}

}  // namespace

void OpenAboutBox(QWidget* parent, const std::string& web_address) {
  QDialog box(parent);
  box.setObjectName("AboutBox");
  box.setWindowTitle(kAboutTitle);
  auto* layout = new QVBoxLayout(&box);
  auto* text = new QLabel(&box);
  text->setObjectName("AboutText");
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Escaped because the address goes into rich text twice, as the link target and as its shown
  // text.
  const QString web = ToQ(web_address).toHtmlEscaped();
  // Each %n takes the argument at its position, and %5 is filled in both places.
  text->setText(
      QString("<h2>Tattlo</h2><p>Version %1</p><p>%2</p><p>%3<br>%4</p>"
              "<p><a href=\"%5\">%5</a></p><p>Qt %6 (built with Qt %7)</p>")
          .arg(TATTLO_VERSION, kSummary, kCopyright, kLicence, web, qVersion(), QT_VERSION_STR));
  // The web address goes to the desktop's browser, and a failure says so.
  QObject::connect(text, &QLabel::linkActivated, &box, [&box](const QString& link) {
    // When the desktop cannot open the link, a warning names it.
    if (!OpenOnTheDesktop(link, &box)) {
      QMessageBox::warning(&box, kLaunchErrorCaption, ToQ(LaunchErrorText(FromQ(link), "")));
    }
  });
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &box);
  // ActionRole keeps the button from closing the box; its click opens the licence window over it.
  QPushButton* licence = buttons->addButton(kLicenceButton, QDialogButtonBox::ActionRole);
  licence->setObjectName("AboutLicence");
  QObject::connect(licence, &QPushButton::clicked, &box, [&box] { ShowLicence(&box); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  layout->addWidget(buttons);
  // The name and the sentences whole, never cut by a narrow box.
  box.setMinimumWidth(text->fontMetrics().horizontalAdvance(QString(kLicence).left(60)));
  // Blocks until the box is closed, then the box and its children are destroyed.
  box.exec();
}

}  // namespace tattlo
