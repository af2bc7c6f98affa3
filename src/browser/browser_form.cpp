// The browser window's rules.
#include "browser/browser_form.h"

namespace tattlo {

void BrowserForm::NavigateComplete() {
  // The first page always stays, even when it is the report address itself: the user opened
  // it and should see it.
  if (!first_page_shown_) {
    first_page_shown_ = true;
    view_.Maximize();
    return;
  }
  if (!done_address_.empty() && view_.LocationURL() == done_address_) view_.CloseWindow();
}

}  // namespace tattlo
