// A small browser window over the browser engine, for links from spam: every
// window has a profile of its own that keeps nothing on disk and refuses downloads.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "browser/browser_form.h"

class QLabel;
class QMenu;
class QWebEngineProfile;
class QWebEngineView;

namespace tattlo {

class BrowserWindow : public QWidget, public BrowserView {
 public:
  explicit BrowserWindow(const std::string& done_address);
  ~BrowserWindow() override;

  // Tells the browser to go to `address`, exactly as given; a text that is no web address
  // is shown in the window as such.
  void Navigate(const std::string& address);

  // BrowserView
  std::string LocationURL() const override;
  void SetStatusText(const std::string& text) override;
  void Maximize() override;
  void CloseWindow() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void ConnectEngine();
  void ShowContextMenu(const QPoint& at);

  std::unique_ptr<QWebEngineProfile> profile_;
  BrowserForm form_;
  QWebEngineView* web_view_ = nullptr;
  QMenu* context_menu_ = nullptr;
  QLabel* status_label_ = nullptr;
};

}  // namespace tattlo
