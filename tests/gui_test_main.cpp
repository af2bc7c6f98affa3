// Entry point of the GUI test executables: one QApplication, offscreen unless a display
// platform was chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tattlo");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
